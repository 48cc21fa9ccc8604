export function Logo({ size = 22 }: { size?: number }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.8"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d="M12 3v14" />
      <path d="M9.5 5.5 12 3l2.5 2.5" />
      <path d="M12 17l-4-3.5V10" />
      <path d="M12 14l4-3.5V8" />
      <circle cx="8" cy="9" r="1.3" />
      <rect x="14.8" y="5.8" width="2.4" height="2.4" rx=".4" />
      <circle cx="12" cy="19.5" r="1.6" />
    </svg>
  );
}

/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from 'vite';
import tailwindcss from '@tailwindcss/vite';

/**
 * The modules the page loads on its first screen (`main.tsx`): the page asks the browser to
 * fetch and compile them with the page itself, so that they are ready, not requested, when
 * they are wanted. React is run while the language is asked, the others once it is known.
 */
const FIRST_SCREEN = ['src/App.tsx', 'src/stores/appStore.ts', 'src/demoStage.ts', 'node_modules/react-dom/client.js'];

function preloadFirstScreen(): Plugin {
  return {
    name: 'kalvera-preload-first-screen',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const bundle = ctx.bundle;
        if (!bundle) return [];
        const files = new Set<string>();
        const visit = (name: string) => {
          const chunk = bundle[name];
          if (!chunk || chunk.type !== 'chunk' || files.has(name)) return;
          files.add(name);
          for (const dep of chunk.imports) visit(dep);
        };
        const wanted = (id: string) => FIRST_SCREEN.some((m) => id.replaceAll('\\', '/').endsWith(`/${m}`));
        for (const chunk of Object.values(bundle)) {
          if (chunk.type === 'chunk' && !chunk.isEntry && chunk.moduleIds.some(wanted)) visit(chunk.fileName);
        }
        for (const chunk of Object.values(bundle)) if (chunk.type === 'chunk' && chunk.isEntry) files.delete(chunk.fileName);
        // Their style sheets are fetched early too, in the mode the loader asks for them later
        // (anonymous CORS), so that it finds them ready instead of fetching them after the modules.
        const sheets = new Set<string>();
        for (const file of files) {
          const chunk = bundle[file];
          if (chunk?.type === 'chunk') for (const css of chunk.viteMetadata?.importedCss ?? []) sheets.add(css);
        }
        return [
          ...[...files].map((file) => ({
            tag: 'link',
            attrs: { rel: 'modulepreload', crossorigin: true, href: `/${file}` },
            injectTo: 'head' as const,
          })),
          ...[...sheets].map((file) => ({
            tag: 'link',
            attrs: { rel: 'preload', as: 'style', crossorigin: true, href: `/${file}` },
            injectTo: 'head' as const,
          })),
        ];
      },
    },
  };
}

// The page is the macOS edition: its platform test is decided here, at build time.
export default defineConfig({
  plugins: [tailwindcss(), preloadFirstScreen()],
  define: {
    __KALVERA_IS_MAC__: 'true',
  },
  esbuild: {
    jsx: 'automatic',
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    sourcemap: false,
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      onwarn(warning, warn) {
        // Libraries marked "use client" for server rendering; meaningless in this page.
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE') return;
        warn(warning);
      },
    },
  },
  server: { port: 5173, strictPort: true, host: '127.0.0.1' },
  preview: { host: '127.0.0.1' },
  test: {
    environment: 'node',
    include: ['tests/**/*.test.{ts,tsx}', 'src/**/*.test.{ts,tsx}'],
    // A test that waits on something gets several seconds on a loaded machine, not Vitest's five for the whole test.
    testTimeout: 30_000,
  },
});

import type { ReactNode } from 'react';
import { AnimatePresence, LazyMotion, MotionConfig, domAnimation, m } from 'motion/react';

const EASE = [0.16, 1, 0.3, 1] as const;

/**
 * The change of view, animated: the old view fades out completely before the new one is drawn,
 * which fades in rising from 4 px below. Follows the system's reduced-motion setting. With
 * `fadeInFirst`, the view shown when the frame is first drawn fades in as well.
 */
export function ViewTransition({
  viewKey,
  fadeInFirst,
  children,
}: {
  viewKey: string;
  fadeInFirst: boolean;
  children: ReactNode;
}) {
  return (
    <MotionConfig reducedMotion="user">
      <LazyMotion features={domAnimation} strict>
        <AnimatePresence mode="wait" initial={fadeInFirst}>
          <m.div
            key={viewKey}
            initial={{ opacity: 0, y: 4 }}
            animate={{ opacity: 1, y: 0, transition: { duration: 0.12, ease: EASE } }}
            exit={{ opacity: 0, transition: { duration: 0.12 } }}
          >
            {children}
          </m.div>
        </AnimatePresence>
      </LazyMotion>
    </MotionConfig>
  );
}

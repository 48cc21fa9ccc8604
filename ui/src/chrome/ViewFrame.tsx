import { useEffect, useState, type ReactNode } from 'react';
import type { ViewId } from '../shell/viewIds';
import { whenIdle } from '../widgets/progressive';

type TransitionKit = typeof import('./viewTransition');

// The animation library of the change of view comes once the first screen is drawn and the
// page is idle: the page starts without it.
let kit: TransitionKit | null = null;
let kitOnItsWay: Promise<TransitionKit> | null = null;
export const loadViewTransition = () => (kitOnItsWay ??= import('./viewTransition').then((m) => (kit = m)));

/** The animation library once it is there; asks for it when the page is idle. */
function useTransitionKit(): TransitionKit | null {
  const [loaded, setLoaded] = useState(kit);
  useEffect(() => {
    if (loaded !== null) return;
    let live = true;
    const cancel = whenIdle(() => void loadViewTransition().then((m) => live && setLoaded(m)), 1500);
    return () => {
      live = false;
      cancel();
    };
  }, [loaded]);
  return loaded;
}

/**
 * The frame of the active view. Until the animation library is there, views change without
 * their cross-fade. The view on screen when it arrives keeps its plain frame (a new frame
 * would draw it anew); the animated frame takes over with the next change of view, whose
 * new view fades in.
 */
export function ViewFrame({ view, children }: { view: ViewId; children: ReactNode }) {
  // once fetched, the library is used even before this frame's idle callback has come
  const loaded = useTransitionKit() ?? kit;
  const [plainView, setPlainView] = useState<ViewId | null>(kit === null ? view : null);
  const [fadeInFirst, setFadeInFirst] = useState(false);
  if (plainView !== null && plainView !== view) {
    if (loaded === null) setPlainView(view);
    else {
      setPlainView(null);
      setFadeInFirst(true);
    }
  }
  if (loaded === null || plainView !== null) return <div key={view}>{children}</div>;
  return (
    <loaded.ViewTransition viewKey={view} fadeInFirst={fadeInFirst}>
      {children}
    </loaded.ViewTransition>
  );
}

// The start's screen (the update screen, "checking") stays in front until the first page has
// drawn its first picture, or a screen that needs the player is up: between the two the window
// would show an empty frame (the pages' code loading, Home waiting for its data).
import { useEffect, useSyncExternalStore, type ReactNode } from 'react';

let covering = true;
let ending = false;
const listeners = new Set<() => void>();

/**
 * The page beneath has what it shows: the cover goes once that is drawn (the frame after the
 * next one has begun).
 */
export function firstPageDrawn() {
  if (!covering || ending) return;
  ending = true;
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      covering = false;
      listeners.forEach((l) => l());
    }),
  );
}

/** Whether the start's screen still covers the window. */
export function useStartCover(): boolean {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => covering,
  );
}

/** A page that shows at once what it has: the cover goes when it has mounted. */
export function FirstPicture({ children }: { children: ReactNode }) {
  useEffect(() => firstPageDrawn(), []);
  return children;
}

/** For tests that mount the application more than once. */
export function resetStartCover() {
  covering = true;
  ending = false;
}

import { useEffect } from 'react';

export interface JavaSetupOverlayProps {
  /** Called once the set-up is over, with the path of the Java it installed, if any. */
  onComplete(javaPath?: string): void;
}

/**
 * The first-start Java set-up. Its screens and downloads are not built yet; for now it is done
 * at once, so that start-up goes on to the pages.
 */
export default function JavaSetupOverlay({ onComplete }: JavaSetupOverlayProps) {
  useEffect(() => {
    onComplete();
  }, [onComplete]);
  return null;
}

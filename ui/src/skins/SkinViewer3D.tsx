import { lazy, Suspense, useEffect } from 'react';
import { FlatSkinPicture } from './FlatSkinPicture';
import type { SkinViewer3DProps } from './viewerProps';
import { hasWebGL } from './webgl';

export type { SkinViewer3DProps } from './viewerProps';

const Canvas3D = lazy(() => import('./SkinViewer3DCanvas'));

/** Fetches the 3D renderer's code ahead of showing a model (a dialog about to open, say). */
export function preloadSkinViewer3D(): void {
  if (hasWebGL()) void import('./SkinViewer3DCanvas');
}

function Spinner() {
  return (
    <div className="flex size-full items-center justify-center" aria-hidden="true">
      <div className="size-6 animate-spin rounded-full border-2 border-cv-orange border-t-transparent" />
    </div>
  );
}

function WithoutWebGL({ skins, className, label, onReady, onError, fallback }: SkinViewer3DProps) {
  useEffect(() => {
    onError?.(new Error('WebGL is not available'));
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  if (fallback === 'none') return null;
  return <FlatSkinPicture skins={skins} className={className} label={label} onReady={onReady} />;
}

/**
 * The player's 3D model. Its renderer is loaded with the first model shown; where the web view
 * has no WebGL the renderer is not loaded at all and the flat picture stands in (or nothing,
 * with `fallback="none"`).
 */
export function SkinViewer3D(props: SkinViewer3DProps) {
  if (!hasWebGL()) return <WithoutWebGL {...props} />;
  return (
    <Suspense fallback={<Spinner />}>
      <Canvas3D {...props} />
    </Suspense>
  );
}

// The 3D player model. This module pulls in the 3D renderer and is loaded only where a model is
// shown, through SkinViewer3D.
import { useEffect, useRef, useState } from 'react';
import { SkinViewer } from 'skinview3d';
import { usePaintedEffect } from '@/lib/idle';
import { cn } from '@/lib/utils';
import { FlatSkinPicture } from './FlatSkinPicture';
import { firstCape, firstSkin } from './skinImage';
import type { SkinViewer3DProps } from './viewerProps';

export default function SkinViewer3DCanvas(props: SkinViewer3DProps) {
  const {
    skins,
    capes = [],
    zoom = 0.8,
    fov = 50,
    autoRotate = false,
    autoRotateSpeed = 0,
    playerOffsetY = 0,
    target,
    renderOnHover = false,
    minWidth = 200,
    minHeight = 300,
    className,
    label,
    logTag = 'SkinViewer3D',
    onReady,
    onError,
    fallback = 'picture',
  } = props;
  const box = useRef<HTMLDivElement>(null);
  const viewerRef = useRef<SkinViewer | null>(null);
  const [viewer, setViewer] = useState<SkinViewer | null>(null);
  const [failed, setFailed] = useState(false);
  const callbacks = useRef({ onReady, onError });
  callbacks.current = { onReady, onError };

  // Made once per mount at the box's size; a changed option makes it again. Making a WebGL
  // renderer holds the window thread for a while: the page it stands on is drawn first.
  const targetKey = target?.join(',');
  usePaintedEffect(() => {
    const el = box.current;
    if (!el) return;
    const size = () => ({ w: Math.max(minWidth, Math.round(el.clientWidth)), h: Math.max(minHeight, Math.round(el.clientHeight)) });
    let made: SkinViewer;
    try {
      const canvas = document.createElement('canvas');
      const { w, h } = size();
      console.debug(`[${logTag}] Initializing skin3d viewer: ${w}x${h}`);
      made = new SkinViewer({ canvas, width: w, height: h, zoom, fov });
      console.debug(`[${logTag}] Viewer created, syncing textures...`);
      made.autoRotate = autoRotate;
      made.autoRotateSpeed = autoRotateSpeed;
      made.playerWrapper.position.y += playerOffsetY;
      if (target) {
        made.controls.target.set(target[0], target[1], target[2]);
        made.controls.update();
      }
      canvas.className = 'block size-full';
      canvas.setAttribute('aria-hidden', 'true');
      el.append(canvas);
    } catch (e) {
      console.error(`[${logTag}] Failed to initialize skin3d viewer:`, e);
      setFailed(true);
      callbacks.current.onError?.(e);
      return;
    }
    viewerRef.current = made;
    setViewer(made);
    const ro = typeof ResizeObserver === 'undefined' ? undefined : new ResizeObserver(() => {
      if (made.disposed) return;
      const { w, h } = size();
      if (w === made.width && h === made.height) return;
      made.setSize(w, h);
      // A resized canvas is blank until drawn; a paused view draws only on the pointer.
      if (made.renderPaused) made.render();
    });
    ro?.observe(el);
    return () => {
      ro?.disconnect();
      viewerRef.current = null;
      setViewer(null);
      made.dispose();
      made.canvas.remove();
    };
  }, [zoom, fov, autoRotate, autoRotateSpeed, playerOffsetY, targetKey, minWidth, minHeight, logTag]); // eslint-disable-line react-hooks/exhaustive-deps

  // Drawing only while the pointer is over the view; a still frame stays otherwise.
  useEffect(() => {
    const el = box.current;
    if (!viewer || !renderOnHover || !el) return;
    viewer.renderPaused = true;
    const start = () => !viewer.disposed && (viewer.renderPaused = false);
    const stop = () => !viewer.disposed && (viewer.renderPaused = true);
    el.addEventListener('pointerenter', start);
    el.addEventListener('pointerleave', stop);
    return () => {
      el.removeEventListener('pointerenter', start);
      el.removeEventListener('pointerleave', stop);
    };
  }, [viewer, renderOnHover]);

  // Pictures follow the addresses; each step checks that the viewer is still the one it began with.
  const skinKey = JSON.stringify(skins);
  const capeKey = JSON.stringify(capes);
  useEffect(() => {
    if (!viewer) return;
    const log = (line: string) => console.debug(`[${logTag}] ${line}`);
    const current = () => viewerRef.current === viewer && !viewer.disposed;
    let live = true;
    void (async () => {
      const skin = await firstSkin(skins, log);
      if (!live || !current()) return;
      try {
        viewer.loadSkin(skin);
      } catch (e) {
        console.warn(`[${logTag}] The viewer refused the skin:`, e);
      }
      const cape = await firstCape(capes, log);
      if (!live || !current()) return;
      if (cape) viewer.loadCape(cape);
      else viewer.resetCape();
      if (viewer.renderPaused) viewer.render();
      callbacks.current.onReady?.();
    })();
    return () => {
      live = false;
    };
  }, [viewer, skinKey, capeKey, logTag]); // eslint-disable-line react-hooks/exhaustive-deps

  if (failed) return fallback === 'picture' ? <FlatSkinPicture skins={skins} className={className} label={label} onReady={onReady} /> : null;
  return <div ref={box} role="img" aria-label={label} data-testid="skin-viewer-3d" className={cn('relative size-full cursor-grab overflow-hidden active:cursor-grabbing', className)} />;
}

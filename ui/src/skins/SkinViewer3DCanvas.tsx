// The 3D player model. This module pulls in the 3D renderer and is loaded only where a model is
// shown, through SkinViewer3D.
import { useEffect, useRef, useState } from 'react';
import { SkinViewer } from 'skinview3d';
import { usePaintedEffect } from '@/lib/idle';
import { cn } from '@/lib/utils';
import { FlatSkinPicture } from './FlatSkinPicture';
import { firstCape, firstSkin } from './skinImage';
import { keepViewer, takeViewer, type KeptViewer } from './keptViewers';
import type { SkinViewer3DProps } from './viewerProps';
import { disposeViewer, gpuDone, makeViewer, readFrame, warmViewer } from './viewerSetup';

interface KeptSkinViewer extends KeptViewer {
  viewer: SkinViewer;
  still: HTMLCanvasElement | null;
}

/**
 * A view that draws only under the pointer rests as a 2D copy of its last frame: where the page
 * is composited in software, a WebGL canvas put (back) on the page is read back from the GPU in
 * the page's own thread, which held it for tens of milliseconds at each visit.
 */
function newStill(): HTMLCanvasElement {
  const still = document.createElement('canvas');
  still.className = 'block size-full';
  still.setAttribute('aria-hidden', 'true');
  return still;
}

/** Puts the viewer's last frame on its still: read back in the background where it can be. */
async function copyFrame(still: HTMLCanvasElement, viewer: SkinViewer, wanted: () => boolean): Promise<boolean> {
  const picture = await readFrame(viewer, wanted);
  if (!wanted()) return false;
  const from = viewer.canvas;
  if (still.width !== from.width) still.width = from.width;
  if (still.height !== from.height) still.height = from.height;
  const ctx = still.getContext('2d');
  if (!ctx) return false;
  if (picture) {
    ctx.putImageData(picture, 0, 0);
    return true;
  }
  // Without WebGL2: copied from the canvas, once its drawing is done.
  if (!(await gpuDone(viewer, wanted))) return false;
  ctx.clearRect(0, 0, still.width, still.height);
  ctx.drawImage(from, 0, 0);
  return true;
}

// The pictures a viewer shows (its skin and cape addresses): a kept viewer that shows them
// already is not drawn again, which in a software-composited page costs reading its frame back.
const showing = new WeakMap<SkinViewer, string>();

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
    keep,
    onReady,
    onError,
    fallback = 'picture',
  } = props;
  const box = useRef<HTMLDivElement>(null);
  const viewerRef = useRef<SkinViewer | null>(null);
  const stillRef = useRef<HTMLCanvasElement | null>(null);
  const [viewer, setViewer] = useState<SkinViewer | null>(null);
  const [failed, setFailed] = useState(false);
  const callbacks = useRef({ onReady, onError });
  callbacks.current = { onReady, onError };

  // Made at the box's size in slices, after the page it stands on is drawn; a changed option
  // makes it again. With `keep`, the viewer stays made while the page is away and the next mount
  // with the same options takes it.
  const targetKey = target?.join(',');
  const look = JSON.stringify([zoom, fov, autoRotate, autoRotateSpeed, playerOffsetY, targetKey ?? null, renderOnHover]);
  usePaintedEffect(() => {
    const el = box.current;
    if (!el) return;
    const size = () => ({ w: Math.max(minWidth, Math.round(el.clientWidth)), h: Math.max(minHeight, Math.round(el.clientHeight)) });
    let made: SkinViewer | null = null;
    let still: HTMLCanvasElement | null = null;
    let live = true;
    let ro: ResizeObserver | undefined;
    const place = (v: SkinViewer, rest: HTMLCanvasElement | null) => {
      made = v;
      still = rest;
      v.canvas.setAttribute('aria-hidden', 'true');
      if (rest) {
        // Over the still frame while the pointer is there.
        v.canvas.className = 'absolute inset-0 block size-full';
        el.append(rest);
      } else {
        v.canvas.className = 'block size-full';
        el.append(v.canvas);
      }
      stillRef.current = rest;
      viewerRef.current = v;
      setViewer(v);
      ro =
        typeof ResizeObserver === 'undefined'
          ? undefined
          : new ResizeObserver(() => {
              if (v.disposed) return;
              const { w, h } = size();
              if (w === v.width && h === v.height) return;
              v.setSize(w, h);
              // A resized canvas is blank until drawn; a paused view draws only on the pointer.
              if (v.renderPaused) v.render();
              if (rest && !v.canvas.isConnected) void copyFrame(rest, v, () => !v.disposed && !v.canvas.isConnected);
            });
      ro?.observe(el);
    };
    const kept = keep ? takeViewer<KeptSkinViewer>(keep, look) : undefined;
    if (kept) {
      const { w, h } = size();
      if (w !== kept.viewer.width || h !== kept.viewer.height) kept.viewer.setSize(w, h);
      kept.viewer.controls.reset();
      place(kept.viewer, kept.still);
    } else {
      const { w, h } = size();
      console.debug(`[${logTag}] Initializing skin3d viewer: ${w}x${h}`);
      makeViewer(w, h, { zoom, fov, autoRotate, autoRotateSpeed, playerOffsetY, target, keepsFrame: renderOnHover }, () => live).then(
        (v) => {
          if (!v) return;
          console.debug(`[${logTag}] Viewer created, syncing textures...`);
          place(v, renderOnHover ? newStill() : null);
        },
        (e: unknown) => {
          if (!live) return;
          console.error(`[${logTag}] Failed to initialize skin3d viewer:`, e);
          setFailed(true);
          callbacks.current.onError?.(e);
        },
      );
    }
    return () => {
      live = false;
      ro?.disconnect();
      viewerRef.current = null;
      setViewer(null);
      stillRef.current = null;
      const v = made as SkinViewer | null;
      const rest = still as HTMLCanvasElement | null;
      if (!v) return;
      v.renderPaused = true;
      v.canvas.remove();
      rest?.remove();
      const release = () => {
        disposeViewer(v);
        if (rest) rest.width = rest.height = 0;
      };
      if (keep && !v.disposed) keepViewer(keep, { made: look, viewer: v, still: rest, dispose: release } as KeptSkinViewer);
      else release();
    };
  }, [look, minWidth, minHeight, logTag, keep]); // eslint-disable-line react-hooks/exhaustive-deps

  // Drawing only while the pointer is over the view; its still frame stays otherwise, copied once
  // the thread is free (the frame is kept, and drawn by then).
  useEffect(() => {
    const el = box.current;
    if (!viewer || !renderOnHover || !el) return;
    viewer.renderPaused = true;
    let over = false;
    const start = () => {
      if (viewer.disposed) return;
      over = true;
      if (!viewer.canvas.isConnected) el.append(viewer.canvas);
      viewer.renderPaused = false;
    };
    const stop = () => {
      if (viewer.disposed) return;
      over = false;
      viewer.renderPaused = true;
      const rest = stillRef.current;
      const wanted = () => !over && !viewer.disposed && viewerRef.current === viewer;
      if (rest) void copyFrame(rest, viewer, wanted).then((done) => done && wanted() && viewer.canvas.remove());
    };
    el.addEventListener('pointerenter', start);
    el.addEventListener('pointerleave', stop);
    return () => {
      el.removeEventListener('pointerenter', start);
      el.removeEventListener('pointerleave', stop);
    };
  }, [viewer, renderOnHover]);

  // Pictures follow the addresses; each step checks that the viewer is still the one it began with.
  // The first picture waits for the viewer's shaders, compiled ahead; a viewer that draws on its
  // own starts drawing then.
  const skinKey = JSON.stringify(skins);
  const capeKey = JSON.stringify(capes);
  useEffect(() => {
    if (!viewer) return;
    const log = (line: string) => console.debug(`[${logTag}] ${line}`);
    const current = () => viewerRef.current === viewer && !viewer.disposed;
    const pictures = `${skinKey} ${capeKey}`;
    if (showing.get(viewer) === pictures) {
      callbacks.current.onReady?.();
      return;
    }
    showing.delete(viewer);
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
      if (!(await warmViewer(viewer, () => live && current()))) return;
      if (renderOnHover) {
        viewer.render();
        const rest = stillRef.current;
        if (rest && !viewer.canvas.isConnected) await copyFrame(rest, viewer, () => live && current() && !viewer.canvas.isConnected);
        if (!live || !current()) return;
      } else viewer.renderPaused = false;
      showing.set(viewer, pictures);
      callbacks.current.onReady?.();
    })();
    return () => {
      live = false;
    };
  }, [viewer, skinKey, capeKey, logTag, renderOnHover]); // eslint-disable-line react-hooks/exhaustive-deps

  if (failed) return fallback === 'picture' ? <FlatSkinPicture skins={skins} className={className} label={label} onReady={onReady} /> : null;
  return (
    <div
      ref={box}
      role="img"
      aria-label={label}
      data-testid="skin-viewer-3d"
      className={cn('relative size-full cursor-grab overflow-hidden active:cursor-grabbing', className)}
    />
  );
}

import { useEffect, useRef, useState } from 'react';
import { cn } from '@/lib/utils';
import { drawHead, loadHeadSource, STEVE_URL } from './skinImage';

export interface PlayerHeadProps {
  /** The skin's address; the default skin when none. */
  skinUrl?: string | null;
  /** Pixels of the drawn square. */
  size: number;
  className?: string;
  /** The canvas's accessible label; without one the head is decoration beside its name. */
  alt?: string;
}

/** A player's face drawn pixel-sharp from a skin, with the hat layer where the skin has one. */
export function PlayerHead({ skinUrl, size, className, alt }: PlayerHeadProps) {
  const ref = useRef<HTMLCanvasElement>(null);
  const [failed, setFailed] = useState(false);
  const [drawnFrom, setDrawnFrom] = useState<string>();

  // A new address gets its own chance.
  useEffect(() => {
    setFailed(false);
  }, [skinUrl]);

  const source = !skinUrl || failed ? STEVE_URL : skinUrl;
  useEffect(() => {
    let live = true;
    loadHeadSource(source).then(
      (img) => {
        const canvas = ref.current;
        if (!live || !canvas) return;
        drawHead(canvas, img, size);
        setDrawnFrom(source);
      },
      () => {
        // The default face is the fall-back; when that fails too the canvas stays empty.
        if (live && source !== STEVE_URL) setFailed(true);
      },
    );
    return () => {
      live = false;
    };
  }, [source, size]);

  return (
    <canvas
      ref={ref}
      width={size}
      height={size}
      role={alt ? 'img' : undefined}
      aria-label={alt || undefined}
      aria-hidden={alt ? undefined : true}
      data-head-source={drawnFrom}
      className={cn('rounded-sm [image-rendering:pixelated]', className)}
    />
  );
}

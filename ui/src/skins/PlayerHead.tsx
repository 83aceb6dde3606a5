import { useEffect, useRef } from 'react';
import { cn } from '@/lib/utils';

interface Props {
  skinUrl?: string;
  /** Drawn size in pixels. */
  size: number;
  className?: string;
}

/** The face of a 64×64 skin with its hat layer, drawn pixel-sharp. */
export function PlayerHead({ skinUrl, size, className }: Props) {
  const ref = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const canvas = ref.current;
    const ctx = canvas?.getContext('2d');
    if (!canvas || !ctx) return;
    let live = true;
    const img = new Image();
    img.crossOrigin = 'anonymous';
    img.onload = () => {
      if (!live) return;
      ctx.imageSmoothingEnabled = false;
      ctx.clearRect(0, 0, size, size);
      ctx.drawImage(img, 8, 8, 8, 8, 0, 0, size, size);
      ctx.drawImage(img, 40, 8, 8, 8, 0, 0, size, size);
    };
    img.onerror = () => {
      if (live && img.src !== new URL('/steve.png', location.href).href) img.src = '/steve.png';
    };
    img.src = skinUrl || '/steve.png';
    return () => {
      live = false;
    };
  }, [skinUrl, size]);
  return <canvas ref={ref} width={size} height={size} className={cn('rounded-sm [image-rendering:pixelated]', className)} />;
}

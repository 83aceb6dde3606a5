import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { cn } from '@/lib/utils';

interface Props {
  src: string;
  /** Renditions by width: the picture spans the window, so the engine takes the narrowest that covers it. */
  srcSet?: string;
  intensity?: number;
}

/** The picture behind every page, drifting a little against the pointer. */
export function ParallaxBackground({ src, srcSet, intensity = 15 }: Props) {
  // A picture that is there before the first paint (the entry page fetches it ahead) shows at
  // once: fading it in would hold the first page's finished picture back by the fade's frames,
  // each of which repaints the whole window where it paints in software.
  const [shown, setShown] = useState<'no' | 'fade' | 'at-once'>('no');
  const imgRef = useRef<HTMLImageElement>(null);
  useLayoutEffect(() => {
    const img = imgRef.current;
    if (img?.complete && img.naturalWidth > 0) setShown('at-once');
  }, []);

  useEffect(() => {
    let frame = 0;
    let x = 0;
    let y = 0;
    const apply = () => {
      frame = 0;
      const img = imgRef.current;
      if (img) img.style.transform = `translate(${x}px, ${y}px) scale(1.05)`;
    };
    const onMove = (e: MouseEvent) => {
      x = (e.clientX / window.innerWidth - 0.5) * intensity;
      y = (e.clientY / window.innerHeight - 0.5) * intensity;
      if (!frame) frame = requestAnimationFrame(apply);
    };
    window.addEventListener('mousemove', onMove);
    return () => {
      window.removeEventListener('mousemove', onMove);
      if (frame) cancelAnimationFrame(frame);
    };
  }, [intensity]);

  return (
    <div className="pointer-events-none fixed inset-0 -z-0 overflow-hidden" aria-hidden="true">
      <img
        ref={imgRef}
        src={src}
        srcSet={srcSet}
        sizes={srcSet ? '100vw' : undefined}
        alt=""
        onLoad={() => setShown((s) => (s === 'no' ? 'fade' : s))}
        className={cn(
          'absolute left-0 top-0 w-full scale-105',
          shown === 'no' && 'opacity-0 transition-opacity duration-300',
          shown === 'fade' && 'opacity-100 [transition:opacity_300ms,transform_200ms_ease-out]',
          shown === 'at-once' && 'opacity-100 [transition:transform_200ms_ease-out]',
        )}
      />
      <div className="absolute inset-0 bg-black/70" />
      <div className="absolute inset-0 bg-[linear-gradient(to_bottom,transparent_20%,rgb(0_0_0/30%)_40%,rgb(0_0_0/70%)_60%)]" />
      <div className="absolute inset-0 bg-[linear-gradient(to_bottom,transparent_50%,#000_100%)]" />
      <div className="absolute inset-x-0 bottom-0 h-1/3 bg-gradient-to-b from-transparent to-black" />
    </div>
  );
}

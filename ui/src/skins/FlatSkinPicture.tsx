import { useEffect, useRef } from 'react';
import { cn } from '@/lib/utils';
import { drawFlatSkin, firstSkin } from './skinImage';

interface Props {
  skins: readonly (string | null | undefined)[];
  className?: string;
  label?: string;
  onReady?(): void;
}

/** The player drawn flat from the front, from the first skin that loads. */
export function FlatSkinPicture({ skins, className, label, onReady }: Props) {
  const ref = useRef<HTMLCanvasElement>(null);
  const ready = useRef(onReady);
  ready.current = onReady;
  const key = JSON.stringify(skins);
  useEffect(() => {
    let live = true;
    void firstSkin(skins).then((skin) => {
      const canvas = ref.current;
      if (!live || !canvas) return;
      drawFlatSkin(canvas, skin);
      ready.current?.();
    });
    return () => {
      live = false;
    };
  }, [key]); // eslint-disable-line react-hooks/exhaustive-deps
  return (
    <div className={cn('flex size-full items-center justify-center', className)} data-testid="skin-viewer-flat">
      <canvas ref={ref} width={128} height={256} role="img" aria-label={label} className="h-4/5 max-h-64 w-auto [image-rendering:pixelated]" />
    </div>
  );
}

import { useCallback, useRef } from 'react';
import { pulse } from '@/lib/pulse';
import { cn } from '@/lib/utils';

/** A ref that makes its element pulse (see lib/pulse) while it is mounted. */
export function usePulse<T extends HTMLElement>(low = 0.5) {
  const stop = useRef<(() => void) | null>(null);
  return useCallback(
    (el: T | null) => {
      stop.current?.();
      stop.current = el ? pulse(el, low) : null;
    },
    [low],
  );
}

/** A small pulsing dot, on a layer of its own so that its steps repaint nothing around it. */
export function PulseDot({ className }: { className?: string }) {
  const ref = usePulse<HTMLSpanElement>();
  return <span ref={ref} data-pulse="" className={cn('rounded-full will-change-[opacity]', className)} />;
}

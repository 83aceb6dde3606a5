import { Loader2 } from 'lucide-react';
import { useCallback, useRef } from 'react';
import { spin } from '@/lib/spin';
import { cn } from '@/lib/utils';

/**
 * The loader icon turning in steps on the shared timer (lib/spin), for a spinner that may show
 * for a long time. Marked like the pulsing dots: it moves by itself.
 */
export function StepSpinner({ className }: { className?: string }) {
  const stop = useRef<(() => void) | null>(null);
  const ref = useCallback((el: HTMLSpanElement | null) => {
    stop.current?.();
    stop.current = el ? spin(el) : null;
  }, []);
  return (
    <span ref={ref} data-pulse="" className={cn('inline-flex shrink-0', className)}>
      <Loader2 className="size-full" />
    </span>
  );
}

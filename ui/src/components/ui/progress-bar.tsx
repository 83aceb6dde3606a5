import { cn } from '@/lib/utils';

export interface ProgressBarProps {
  /** 0 to 100; values outside are clamped. */
  value: number;
  className?: string;
  /** The fill's colours; orange to yellow unless given. */
  fillClassName?: string;
  label?: string;
}

/** A bar filled to a percentage; the fill grows in short steps as the value moves. */
export function ProgressBar({ value, className, fillClassName, label }: ProgressBarProps) {
  const pct = Math.max(0, Math.min(100, Number.isFinite(value) ? value : 0));
  return (
    <div
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(pct)}
      className={cn('h-1.5 overflow-hidden rounded-full bg-cv-dark-600', className)}
    >
      <div
        data-testid="progress-fill"
        className={cn('h-full rounded-full bg-gradient-to-r from-cv-orange to-cv-yellow transition-[width] duration-150 ease-linear', fillClassName)}
        style={{ width: `${pct}%` }}
      />
    </div>
  );
}

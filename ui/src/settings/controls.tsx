// The small controls of the Settings page's cards.
import type { ReactNode } from 'react';
import { Card, CardContent, CardHeader, CardTitle } from '@/components/ui/card';
import { cn } from '@/lib/utils';
import type { Tick } from './memory';

export function SettingsCard({
  title,
  icon,
  testId,
  className,
  children,
}: {
  title: ReactNode;
  icon?: ReactNode;
  testId?: string;
  className?: string;
  children: ReactNode;
}) {
  return (
    <Card data-testid={testId} className={className}>
      <CardHeader>
        <CardTitle className="flex items-center gap-2 text-lg">
          {icon}
          {title}
        </CardTitle>
      </CardHeader>
      <CardContent className="flex flex-col gap-4">{children}</CardContent>
    </Card>
  );
}

export function ErrorBox({ children, testId }: { children: ReactNode; testId?: string }) {
  return (
    <div role="alert" data-testid={testId} className="rounded-lg border border-destructive/30 bg-destructive/10 px-3 py-2 text-sm text-red-300 break-words">
      {children}
    </div>
  );
}

export interface SliderProps {
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  onChange(value: number): void;
  disabled?: boolean;
  testId?: string;
}

export function Slider({ label, value, min, max, step, onChange, disabled, testId }: SliderProps) {
  const at = Math.min(Math.max(value, min), max);
  const pct = max > min ? ((at - min) / (max - min)) * 100 : 0;
  return (
    <input
      type="range"
      aria-label={label}
      data-testid={testId}
      min={min}
      max={max}
      step={step}
      value={at}
      disabled={disabled}
      onChange={(e) => onChange(Number(e.currentTarget.value))}
      style={{ background: `linear-gradient(to right, var(--color-cv-orange) ${pct}%, var(--color-cv-dark-600) ${pct}%)` }}
      className={cn(
        'h-2 w-full cursor-pointer appearance-none rounded-full disabled:cursor-not-allowed disabled:opacity-50',
        '[&::-webkit-slider-thumb]:size-5 [&::-webkit-slider-thumb]:appearance-none [&::-webkit-slider-thumb]:rounded-full',
        '[&::-webkit-slider-thumb]:border-2 [&::-webkit-slider-thumb]:border-cv-orange [&::-webkit-slider-thumb]:bg-white [&::-webkit-slider-thumb]:shadow-md',
      )}
    />
  );
}

/** Labels under a slider: the first at the left end, the last at the right end, the rest centred at their place. */
export function TickLabels({ ticks }: { ticks: readonly { text: string; at: number }[] }) {
  return (
    <div className="relative h-4 text-xs text-muted-foreground" data-testid="tick-labels">
      {ticks.map((t, i) => (
        <span
          key={`${t.text}-${i}`}
          className={cn('absolute top-0 whitespace-nowrap', i > 0 && i < ticks.length - 1 && '-translate-x-1/2')}
          style={i === 0 ? { left: 0 } : i === ticks.length - 1 ? { right: 0 } : { left: `${t.at * 100}%` }}
        >
          {t.text}
        </span>
      ))}
    </div>
  );
}

export function memoryTickLabels(ticks: readonly Tick[]) {
  return ticks.map((t) => ({ text: `${t.gb} GB`, at: t.at }));
}

export function Switch({
  checked,
  onToggle,
  label,
  onClass = 'bg-cv-orange',
  disabled,
}: {
  checked: boolean;
  onToggle(): void;
  label: string;
  onClass?: string;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      onClick={onToggle}
      className={cn('relative h-6 w-11 shrink-0 rounded-full transition-colors disabled:opacity-50', checked ? onClass : 'bg-cv-dark-600')}
    >
      <span className={cn('absolute left-0.5 top-0.5 size-5 rounded-full bg-white transition-transform', checked && 'translate-x-5')} />
    </button>
  );
}

export function SwitchRow({ title, description, children }: { title: string; description: string; children: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-4 rounded-xl border bg-card-row p-4">
      <div className="min-w-0">
        <div className="font-medium">{title}</div>
        <div className="text-sm text-muted-foreground">{description}</div>
      </div>
      {children}
    </div>
  );
}

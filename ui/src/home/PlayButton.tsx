import { Download, Loader2, Play, Square } from 'lucide-react';
import type { ReactNode, Ref } from 'react';
import { useFocusTarget } from '@/lib/focusNext';
import { useTranslation } from '@/i18n/I18nProvider';
import { cn } from '@/lib/utils';
import { formatRunningTime, useRunningTime } from './useRunningTime';

export type PlayFace =
  | { kind: 'running'; start: number | null; guarded: boolean }
  | { kind: 'launching' }
  | { kind: 'downloading'; percentage: number }
  | { kind: 'download' }
  | { kind: 'play' };

export interface PlayButtonProps {
  face: PlayFace;
  /** A press: pointer up on the button, or Enter or Space while it has the focus. */
  onPress(): void;
  ref?: Ref<HTMLButtonElement>;
}

export function PlayButton({ face, onPress, ref }: PlayButtonProps) {
  const { t } = useTranslation();
  const focusRef = useFocusTarget<HTMLButtonElement>('play');
  let icon;
  let label: ReactNode;
  let enabled = true;
  switch (face.kind) {
    case 'running':
      icon = <Square className="size-6 fill-current" />;
      label = <RunningTime start={face.start} />;
      enabled = !face.guarded;
      break;
    case 'launching':
      icon = <Loader2 className="size-6 animate-spin" />;
      label = t('home.launching');
      enabled = false;
      break;
    case 'downloading':
      icon = <Download className="size-6 animate-spin" />;
      label = `${Math.round(face.percentage)}%`;
      enabled = false;
      break;
    case 'download':
      icon = <Download className="size-6" />;
      label = t('home.downloadAndPlay');
      break;
    case 'play':
      icon = <Play className="size-6 fill-current" />;
      label = t('home.play');
      break;
  }
  // Refused by aria-disabled, not disabled: a disabled button loses the focus, and the player who
  // pressed Play with the keyboard goes on from this button when it becomes Stop.
  return (
    <button
      ref={(el) => {
        const set = (v: HTMLButtonElement | null) => (typeof ref === 'function' ? ref(v) : ref && (ref.current = v));
        set(el);
        const forget = focusRef(el);
        return () => {
          set(null);
          forget?.();
        };
      }}
      type="button"
      data-testid="play-button"
      data-face={face.kind}
      aria-disabled={!enabled || undefined}
      onClick={() => enabled && onPress()}
      className={cn(
        'btn-primary-action play-button-glow flex h-16 min-w-64 items-center justify-center gap-3 rounded-xl px-10 text-xl font-bold tracking-wide',
        'focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-cv-yellow',
        face.kind === 'launching' && 'animate-pulse',
        face.kind === 'running' && 'font-mono [contain:layout_paint]',
      )}
    >
      {icon}
      {label}
    </button>
  );
}

/**
 * The running time changes every second: it alone renders again, in a box of its own fixed size,
 * so each change lays out and repaints only the digits, not the button with its glow over the card.
 */
function RunningTime({ start }: { start: number | null }) {
  const text = formatRunningTime(useRunningTime(true, start));
  // The mono face's digits are 1ch wide each, plus the button's letter spacing.
  const width = `calc(${text.length}ch + ${text.length * 0.025}em)`;
  return (
    <span className="inline-block h-7 text-left [contain:strict]" style={{ width }}>
      {text}
    </span>
  );
}

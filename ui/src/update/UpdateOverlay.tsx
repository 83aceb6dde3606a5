import { AlertCircle, Download, Loader2, RefreshCw, type LucideIcon } from 'lucide-react';
import { motion } from 'motion/react';
import { usePulse } from '@/components/ui/pulse';
import type { UpdateProgress } from './useAppUpdater';

interface Props {
  updateProgress: UpdateProgress;
  onSkip?(): void;
}

interface Look {
  title: string;
  subtitle: string;
  Icon: LucideIcon;
  spin: boolean;
  bar?: boolean;
  canSkip?: boolean;
}

function look(p: UpdateProgress): Look {
  const version = p.version ? `Version ${p.version}` : undefined;
  switch (p.status) {
    case 'checking':
      return { title: 'Checking for updates', subtitle: 'Please wait...', Icon: Loader2, spin: true };
    case 'available':
      return {
        title: 'Update available!',
        subtitle: `Version ${p.version ?? ''}${p.currentVersion ? ` (current: ${p.currentVersion})` : ''}`,
        Icon: Download,
        spin: false,
      };
    case 'downloading':
      return { title: 'Downloading update', subtitle: version ?? 'Please wait...', Icon: Download, spin: false, bar: true };
    case 'installing':
      return { title: 'Installing update', subtitle: 'Almost done...', Icon: RefreshCw, spin: true };
    case 'restarting':
      return { title: 'Restarting', subtitle: 'Corvalith will restart momentarily', Icon: RefreshCw, spin: true };
    case 'error':
      return { title: 'Update failed', subtitle: p.error || 'An error occurred', Icon: AlertCircle, spin: false, canSkip: true };
    default:
      return { title: 'Updating', subtitle: 'Please wait...', Icon: Loader2, spin: true };
  }
}

const GRID = {
  backgroundImage: 'linear-gradient(rgba(249, 115, 22, 0.05) 1px, transparent 1px), linear-gradient(90deg, rgba(249, 115, 22, 0.05) 1px, transparent 1px)',
  backgroundSize: '50px 50px',
};
const GLOW_LOW = '0 10px 40px -10px rgba(249, 115, 22, 0.3)';
const GLOW_HIGH = '0 10px 60px -10px rgba(249, 115, 22, 0.5)';

/** The full-window screen in front of everything while the update check and installation run. */
export function UpdateOverlay({ updateProgress, onSkip }: Props) {
  if (updateProgress.status === 'idle' || updateProgress.status === 'up-to-date') return null;
  const { title, subtitle, Icon, spin, bar, canSkip } = look(updateProgress);
  const pct = updateProgress.progress;
  return (
    <motion.div
      className="fixed inset-0 z-[9000] flex items-center justify-center bg-black"
      data-testid="update-overlay"
      initial={{ opacity: 1 }}
      exit={{ opacity: 0 }}
    >
      <div className="pointer-events-none absolute inset-0 opacity-10" style={GRID} />
      {/* Drawn at once: the start's splash fades out over it, and a screen fading in beneath a
          splash fading out dips the whole window to black. */}
      <div className="relative flex flex-col items-center gap-[24px] p-[32px] text-center">
        <GlowTile />
        <Icon
          className={`size-[32px] text-cv-orange ${spin ? 'animate-spin [animation-duration:1.5s]' : ''}`}
          data-testid={`update-icon-${updateProgress.status}`}
        />
        <div>
          <h1 className="text-2xl font-semibold text-white">{title}</h1>
          <p className="mx-auto mt-1 max-w-[20rem] text-sm text-zinc-400">{subtitle}</p>
        </div>
        {/* The bar's place is kept while it is hidden, so the column does not move when it comes. */}
        <div data-testid="update-bar-slot" className="h-[36px] w-[288px]" aria-hidden={!(bar && pct !== undefined)}>
          {bar && pct !== undefined && (
            <>
              <div
                className="h-[8px] overflow-hidden rounded-full bg-zinc-800"
                role="progressbar"
                aria-label={title}
                aria-valuemin={0}
                aria-valuemax={100}
                aria-valuenow={Math.round(pct)}
              >
                <motion.div
                  className="h-full rounded-full bg-gradient-to-br from-cv-orange to-orange-400"
                  initial={false}
                  animate={{ width: `${pct}%` }}
                  transition={{ duration: 0.3, ease: 'easeOut' }}
                />
              </div>
              <div className="mt-[8px] text-sm leading-[20px] text-zinc-400">{Math.round(pct)}%</div>
            </>
          )}
        </div>
        {canSkip && onSkip && (
          <motion.button
            type="button"
            className="text-sm text-zinc-400 transition-colors hover:text-white"
            initial={{ opacity: 0 }}
            animate={{ opacity: 1 }}
            onClick={onSkip}
          >
            Continue anyway
          </motion.button>
        )}
      </div>
    </motion.div>
  );
}

/**
 * The logo tile with its pulsing glow: the stronger glow sits on a layer of its own whose
 * opacity pulses, so the shadow is drawn once rather than at every frame.
 */
function GlowTile() {
  const glow = usePulse<HTMLDivElement>(0);
  return (
    <div className="relative size-[80px]">
      <div className="absolute inset-0 rounded-3xl" style={{ boxShadow: GLOW_LOW }} />
      <div ref={glow} className="absolute inset-0 rounded-3xl will-change-[opacity]" style={{ boxShadow: GLOW_HIGH }} />
      <div className="relative flex size-full items-center justify-center rounded-3xl bg-gradient-to-br from-cv-orange to-orange-400">
        <img src="/favicon.png" alt="Corvalith" className="size-[48px] object-contain" />
      </div>
    </div>
  );
}

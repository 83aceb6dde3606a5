import { Download, Loader2, RefreshCw } from 'lucide-react';
import type { UpdateProgress } from './useAppUpdater';

interface Props {
  updateProgress: UpdateProgress;
  onSkip?(): void;
}

function look(p: UpdateProgress) {
  const version = p.version ? `Version ${p.version}` : undefined;
  switch (p.status) {
    case 'checking':
      return { title: 'Checking for updates', subtitle: 'Please wait...', Icon: Loader2, spin: true };
    case 'available':
      return {
        title: 'Update available!',
        subtitle: `${version ?? ''}${p.currentVersion ? ` (current: ${p.currentVersion})` : ''}`,
        Icon: Download,
        spin: false,
      };
    case 'downloading':
      return { title: 'Downloading update', subtitle: version ?? 'Please wait...', Icon: Download, spin: false, bar: true };
    case 'installing':
      return { title: 'Installing update', subtitle: 'Almost done...', Icon: RefreshCw, spin: true };
    case 'restarting':
      return { title: 'Restarting', subtitle: 'Corvalith will restart momentarily', Icon: RefreshCw, spin: true };
    default:
      return { title: 'Updating', subtitle: 'Please wait...', Icon: Loader2, spin: true };
  }
}

/** The screen in front of everything while the update check runs. */
export function UpdateOverlay({ updateProgress }: Props) {
  if (updateProgress.status === 'idle' || updateProgress.status === 'up-to-date') return null;
  const { title, subtitle, Icon, spin, bar } = look(updateProgress);
  const pct = updateProgress.progress;
  return (
    <div className="fixed inset-0 z-[9000] flex items-center justify-center bg-black" data-testid="update-overlay">
      <div className="flex flex-col items-center gap-6 p-8 text-center">
        <div className="flex size-20 items-center justify-center rounded-3xl bg-gradient-to-br from-cv-orange to-orange-400 animate-pulse-glow">
          <img src="/favicon.png" alt="Corvalith" className="size-12 object-contain" />
        </div>
        <Icon className={`size-8 text-cv-orange ${spin ? 'animate-spin' : ''}`} />
        <div>
          <h1 className="text-2xl font-semibold text-white">{title}</h1>
          <p className="mt-1 max-w-xs text-sm text-muted-foreground">{subtitle}</p>
        </div>
        {bar && pct !== undefined && (
          <div className="w-72">
            <div className="h-2 overflow-hidden rounded-full bg-zinc-800" role="progressbar" aria-valuenow={Math.round(pct)}>
              <div className="h-full bg-gradient-to-r from-cv-orange to-orange-400 transition-[width] duration-300 ease-out" style={{ width: `${pct}%` }} />
            </div>
            <div className="mt-2 text-sm text-muted-foreground">{Math.round(pct)}%</div>
          </div>
        )}
      </div>
    </div>
  );
}

import { AlertCircle, WifiOff } from 'lucide-react';
import { ProgressBar } from '@/components/ui/progress-bar';
import { isConnectionFailure } from '@/errors/classify';
import { useTranslation } from '@/i18n/I18nProvider';
import type { DownloadProgress } from '@/bridge/commandMap.generated';

export function DownloadPanel({ progress }: { progress: DownloadProgress }) {
  const { t } = useTranslation();
  if (progress.status === 'Error' && progress.error) {
    return (
      <div role="alert" className="w-full max-w-md rounded-lg border border-destructive/40 bg-destructive/15 px-4 py-3 text-sm">
        <div className="flex items-center gap-2 font-medium text-red-300">
          <AlertCircle className="size-4" />
          {t('home.downloadFailed')}
        </div>
        <p className="mt-1 line-clamp-2 text-xs text-red-200/80">{progress.error}</p>
      </div>
    );
  }
  const percentage = Math.round(progress.percentage ?? 0);
  // Files that failed and wait for another attempt: the bar stands still meanwhile, so say why.
  const retrying = (progress.retrying ?? 0) > 0;
  const lost = retrying && isConnectionFailure(progress.retry_kind, progress.retry_error ?? '');
  const counted = progress.attempt && progress.attempts ? { attempt: progress.attempt, attempts: progress.attempts } : null;
  return (
    <div data-testid="download-panel" className="w-full max-w-md rounded-lg border bg-cv-dark-800/90 px-4 py-3 backdrop-blur">
      <div className="flex items-center justify-between gap-3 text-sm">
        <div className="min-w-0">
          <div className="truncate font-medium">{progress.status || t('home.downloading')}</div>
          {progress.file_name && <div className="truncate text-xs text-muted-foreground">{progress.file_name}</div>}
        </div>
        <span className="font-mono text-cv-orange">{percentage}%</span>
      </div>
      <ProgressBar value={percentage} label={progress.status || t('home.downloading')} className="mt-2" />
      {retrying && (
        <div role="status" data-testid="download-retrying" className="mt-2 text-xs">
          <div className="flex items-center gap-1.5 font-medium text-warning">
            <WifiOff className="size-3.5 shrink-0" />
            {counted
              ? t(lost ? 'home.connectionLostCounted' : 'home.downloadRetryingCounted', counted)
              : t(lost ? 'home.connectionLost' : 'home.downloadRetrying')}
          </div>
          {progress.retry_error && <div className="truncate text-muted-foreground">{progress.retry_error}</div>}
        </div>
      )}
    </div>
  );
}

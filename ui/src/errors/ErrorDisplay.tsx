import { AlertTriangle, ChevronDown, ChevronUp, MessageCircle, RefreshCw, Settings } from 'lucide-react';
import { useState } from 'react';
import { useNavigate } from 'react-router';
import { Button } from '@/components/ui/button';
import { useTranslation } from '@/i18n/I18nProvider';
import { config } from '@/lib/config';
import { cn } from '@/lib/utils';
import { describeError } from './classify';

export interface ErrorDisplayProps {
  error: unknown;
  onRetry?(): void;
  onDismiss?(): void;
  showRecoverySteps?: boolean;
  compact?: boolean;
}

export default function ErrorDisplay({ error, onRetry, onDismiss, showRecoverySteps = true, compact = false }: ErrorDisplayProps) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [open, setOpen] = useState(false);
  const d = describeError(error);
  const tr = (key: string) => (d.isDirectMessage ? key : t(key));
  const title = tr(d.title);
  const message = d.isDirectMessage ? d.message : d.message && t(d.message);
  const retry = onRetry && d.canRetry;

  if (compact) {
    return (
      <div role="alert" className="flex items-center gap-2 rounded-lg border border-destructive/30 bg-destructive/10 px-3 py-2 text-sm">
        <AlertTriangle className="size-4 shrink-0 text-destructive" />
        <span className="flex-1">{title}</span>
        {retry && (
          <Button variant="ghost" size="sm" onClick={onRetry}>
            <RefreshCw className="size-3.5" />
            {t('errors.tryAgain')}
          </Button>
        )}
      </div>
    );
  }

  return (
    <div role="alert" className="rounded-xl border border-destructive/30 bg-cv-dark-800 p-5">
      <div className="flex items-start gap-3">
        <div className="flex size-10 shrink-0 items-center justify-center rounded-lg bg-destructive/15">
          <AlertTriangle className="size-5 text-destructive" />
        </div>
        <div className="min-w-0">
          <h3 className="font-semibold">{title}</h3>
          {message && <p className="mt-1 text-sm text-muted-foreground">{message}</p>}
        </div>
      </div>
      {!d.isDirectMessage && <p className="mt-4 rounded-lg bg-cv-dark-700 px-3 py-2 text-sm">{t(d.suggestion)}</p>}
      <div className="mt-4 flex flex-wrap gap-2">
        {retry && (
          <Button onClick={onRetry}>
            <RefreshCw className="size-4" />
            {t('errors.tryAgain')}
          </Button>
        )}
        <Button
          variant="outline"
          onClick={() => {
            void navigate('/settings');
            onDismiss?.();
          }}
        >
          <Settings className="size-4" />
          {t('errors.openSettings')}
        </Button>
        <Button variant="ghost" onClick={() => window.open(config.communityInvite, '_blank')}>
          <MessageCircle className="size-4" />
          {t('errors.joinDiscord')}
        </Button>
      </div>
      {showRecoverySteps && (
        <div className="mt-4 border-t pt-3">
          <button type="button" onClick={() => setOpen(!open)} className="flex w-full items-center justify-between text-sm text-muted-foreground">
            {t('errors.recoveryTitle')}
            {open ? <ChevronUp className="size-4" /> : <ChevronDown className="size-4" />}
          </button>
          {open && (
            <div className="mt-3">
              <ol className="space-y-1 text-sm">
                {d.recoverySteps.map((s, i) => (
                  <li key={s} className="flex gap-2">
                    <span className="text-cv-orange">{i + 1}.</span>
                    {t(s)}
                  </li>
                ))}
              </ol>
              <pre className={cn('mt-3 whitespace-pre-wrap break-all rounded-lg bg-cv-dark-900 p-3 font-mono text-xs text-muted-foreground select-text')}>
                {d.rawError}
              </pre>
            </div>
          )}
        </div>
      )}
    </div>
  );
}

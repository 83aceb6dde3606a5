import { AlertTriangle } from 'lucide-react';
import { useTranslation } from '@/i18n/I18nProvider';
import { describeError } from './classify';

export function InlineError({ error, onRetry }: { error: unknown; onRetry?(): void }) {
  const { t } = useTranslation();
  const d = describeError(error);
  return (
    <div role="alert" className="flex items-start gap-2 rounded-lg bg-destructive/10 px-3 py-2">
      <AlertTriangle className="mt-0.5 size-4 shrink-0 text-destructive" />
      <div className="flex-1">
        <div className="text-sm font-medium text-destructive">{d.isDirectMessage ? d.title : t(d.title)}</div>
        {!d.isDirectMessage && <div className="text-xs text-muted-foreground">{t(d.suggestion)}</div>}
      </div>
      {onRetry && d.canRetry && (
        <button type="button" onClick={onRetry} className="text-xs font-medium text-cv-orange hover:underline">
          {t('errors.tryAgain')}
        </button>
      )}
    </div>
  );
}

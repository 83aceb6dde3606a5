import { ChevronDown, Loader2, ShieldCheck } from 'lucide-react';
import { Button } from '@/components/ui/button';
import { useTranslation } from '@/i18n/I18nProvider';
import { cn } from '@/lib/utils';
import { AccountDialog } from './AccountDialog';

interface Props {
  open: boolean;
  busy: boolean;
  error?: string | null;
  manualCode: string;
  advanced: boolean;
  setManualCode(v: string): void;
  setAdvanced(v: boolean): void;
  onClose(): void;
  onSignIn(): void;
  onComplete(): void;
}

export function MicrosoftDialog({ open, busy, error, manualCode, advanced, setManualCode, setAdvanced, onClose, onSignIn, onComplete }: Props) {
  const { t } = useTranslation();
  const steps = [t('accounts.msStep1'), t('accounts.msStep2'), t('accounts.msStep3')];
  return (
    <AccountDialog
      open={open}
      onClose={onClose}
      error={error}
      title={t('accounts.addMicrosoftAccount')}
      closeLabel={t('accounts.close')}
      testId="microsoft-dialog"
      icon={
        <span className="flex size-9 items-center justify-center rounded-lg bg-sky-400/15 text-sky-300">
          <ShieldCheck className="size-5" />
        </span>
      }
    >
      <ol className="space-y-2.5">
        {steps.map((s, i) => (
          <li key={i} className="flex items-start gap-3 text-sm">
            <span className="flex size-6 shrink-0 items-center justify-center rounded-full bg-cv-orange/15 text-xs font-semibold text-cv-orange">{i + 1}</span>
            <span className="pt-0.5 text-muted-foreground">{s}</span>
          </li>
        ))}
      </ol>
      <Button className="btn-primary-action mt-6 h-11 w-full" disabled={busy} onClick={onSignIn}>
        {busy ? (
          <>
            <Loader2 className="size-4 animate-spin" />
            {t('accounts.authenticating')}
          </>
        ) : (
          t('accounts.signInWithMicrosoft')
        )}
      </Button>
      <button
        type="button"
        aria-expanded={advanced}
        onClick={() => setAdvanced(!advanced)}
        className="mt-5 flex items-center gap-1 rounded-md text-xs text-muted-foreground hover:text-white"
      >
        {t('accounts.advancedOptions')}
        <ChevronDown className={cn('size-3.5 transition-transform', advanced && 'rotate-180')} />
      </button>
      {advanced && (
        <div className="mt-3 space-y-2 animate-fadeIn">
          <label htmlFor="manual-code" className="block text-xs font-medium">
            {t('accounts.authorizationCodeManual')}
          </label>
          <input
            id="manual-code"
            value={manualCode}
            onChange={(e) => setManualCode(e.target.value)}
            placeholder={t('accounts.pasteAuthCode')}
            autoComplete="off"
            spellCheck={false}
            className="h-10 w-full rounded-xl border bg-cv-dark-700 px-3 font-mono text-xs"
          />
          <Button variant="outline" className="w-full" disabled={!manualCode.trim() || busy} onClick={onComplete}>
            {busy ? t('accounts.adding') : t('accounts.completeLoginManually')}
          </Button>
        </div>
      )}
      <div className="mt-6 flex justify-end">
        <Button variant="secondary" onClick={onClose}>
          {t('common.cancel')}
        </Button>
      </div>
    </AccountDialog>
  );
}

import { UserRound } from 'lucide-react';
import { Button } from '@/components/ui/button';
import { useTranslation } from '@/i18n/I18nProvider';
import { cn } from '@/lib/utils';
import { USERNAME_MAX } from '../usernameRules';
import { AccountDialog } from './AccountDialog';

interface Props {
  open: boolean;
  name: string;
  nameError: string | null;
  busy: boolean;
  error?: string | null;
  setName(value: string): void;
  onClose(): void;
  onSubmit(): void;
  onPurchase(): void;
}

export function OfflineDialog({ open, name, nameError, busy, error, setName, onClose, onSubmit, onPurchase }: Props) {
  const { t } = useTranslation();
  const disabled = !name.trim() || !!nameError || busy;
  return (
    <AccountDialog
      open={open}
      onClose={onClose}
      error={error}
      title={t('accounts.addOfflineAccount')}
      closeLabel={t('accounts.close')}
      testId="offline-dialog"
      icon={
        <span className="flex size-9 items-center justify-center rounded-lg bg-cv-orange/15 text-cv-orange">
          <UserRound className="size-5" />
        </span>
      }
    >
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (!nameError) onSubmit();
        }}
      >
        <label className="mb-1.5 block text-sm font-medium" htmlFor="offline-username">
          {t('accounts.username')}
        </label>
        <input
          id="offline-username"
          autoFocus
          autoComplete="off"
          spellCheck={false}
          value={name}
          maxLength={USERNAME_MAX}
          placeholder={t('accounts.enterUsername')}
          onChange={(e) => setName(e.target.value)}
          aria-invalid={!!nameError}
          aria-describedby="offline-username-hint"
          className={cn('h-11 w-full rounded-xl border bg-cv-dark-700 px-4 text-sm', nameError && 'border-destructive')}
        />
        {nameError && (
          <p role="alert" className="mt-1.5 text-xs text-red-400">
            {nameError}
          </p>
        )}
        <p id="offline-username-hint" className="mt-1.5 text-xs text-muted-foreground" data-testid="username-count">
          {name.length}/{USERNAME_MAX} {t('accounts.usernameHint')}
        </p>
        <div className="mt-6 flex justify-end gap-2">
          <Button type="button" variant="secondary" onClick={onClose}>
            {t('common.cancel')}
          </Button>
          <Button type="submit" className="btn-primary-action" disabled={disabled}>
            {busy ? t('accounts.adding') : t('accounts.addAccount')}
          </Button>
        </div>
      </form>
      <div className="mt-4 text-center">
        <button type="button" onClick={onPurchase} className="text-xs text-cv-orange hover:underline">
          {t('accounts.purchaseGame')}
        </button>
      </div>
    </AccountDialog>
  );
}

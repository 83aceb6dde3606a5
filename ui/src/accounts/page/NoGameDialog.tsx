import { AlertTriangle } from 'lucide-react';
import { Button } from '@/components/ui/button';
import { useTranslation } from '@/i18n/I18nProvider';
import { AccountDialog } from './AccountDialog';

interface Props {
  open: boolean;
  onClose(): void;
  onPurchase(): void;
  onTryAnother(): void;
}

export function NoGameDialog({ open, onClose, onPurchase, onTryAnother }: Props) {
  const { t } = useTranslation();
  return (
    <AccountDialog
      open={open}
      onClose={onClose}
      title={t('accounts.noMinecraftTitle')}
      closeLabel={t('accounts.close')}
      testId="no-game-dialog"
      icon={
        <span className="flex size-9 items-center justify-center rounded-lg bg-cv-yellow/15 text-cv-yellow">
          <AlertTriangle className="size-5" />
        </span>
      }
    >
      <p className="text-sm text-muted-foreground">{t('accounts.noMinecraftDescription')}</p>
      <div className="mt-6 flex flex-col gap-2 sm:flex-row sm:justify-end">
        <Button variant="secondary" onClick={onTryAnother}>
          {t('accounts.noMinecraftTryAnother')}
        </Button>
        <Button className="btn-primary-action" onClick={onPurchase}>
          {t('accounts.noMinecraftPurchase')}
        </Button>
      </div>
    </AccountDialog>
  );
}

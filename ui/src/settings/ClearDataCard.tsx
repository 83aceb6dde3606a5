// Card 7 of the Settings page: the reset of all launcher data behind a confirmation. The backend
// empties the launcher folder (settings, profiles, accounts) and removes the game data folder, so
// no profile needs removing on its own; the page then forgets its own stored keys and starts afresh.
import { Check, Loader2, Trash2 } from 'lucide-react';
import { useState } from 'react';
import { Button } from '@/components/ui/button';
import { ConfirmDialog } from '@/components/ui/confirm-dialog';
import { useTranslation } from '@/i18n/I18nProvider';
import { failureText } from '@/lib/failure';
import { clearDataDirectory } from '@/services/settings';
import { useProfileStore } from '@/stores/profileStore';
import { ErrorBox, SettingsCard } from './controls';

export const RELOAD_AFTER_CLEAR_MS = 1500;
export const CLEARED_STORAGE_KEYS = [
  'corvalith-language',
  'corvalith-settings',
  'corvalith-profiles',
  'corvalith-accounts',
  'corvalith-servers',
  'corvalith-mods',
] as const;

export function ClearDataCard({ reload = () => window.location.reload() }: { reload?: () => void }) {
  const { t } = useTranslation();
  const [confirming, setConfirming] = useState(false);
  const [clearing, setClearing] = useState(false);
  const [cleared, setCleared] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const clear = async () => {
    setConfirming(false);
    setClearing(true);
    setError(null);
    try {
      await clearDataDirectory();
      useProfileStore.setState({ profiles: [], selectedProfile: null });
      for (const key of CLEARED_STORAGE_KEYS) {
        try {
          localStorage.removeItem(key);
        } catch {
          // Storage that cannot be reached holds nothing of ours.
        }
      }
      setCleared(true);
      setTimeout(reload, RELOAD_AFTER_CLEAR_MS);
    } catch (e) {
      console.error('Failed to clear cache:', e);
      setError(t('settings.clearFailed', { error: failureText(e) }));
    } finally {
      setClearing(false);
    }
  };

  return (
    <SettingsCard
      title={<span className="text-cv-orange">{t('settings.clearCache')}</span>}
      icon={<Trash2 className="size-5 text-cv-orange" />}
      testId="settings-clear"
      className="border-[color-mix(in_srgb,var(--color-cv-orange)_30%,var(--color-card))]"
    >
      <p className="text-sm text-muted-foreground">{t('settings.clearCacheDescription')}</p>
      <p className="text-sm text-cv-orange">{t('settings.clearCacheWarning')}</p>
      {error && <ErrorBox testId="clear-error">{error}</ErrorBox>}
      <Button
        data-testid="clear-data"
        className="w-full bg-cv-orange/15 text-cv-orange hover:bg-cv-orange/25"
        disabled={clearing || cleared}
        onClick={() => setConfirming(true)}
      >
        {clearing ? <Loader2 className="size-4 animate-spin" /> : cleared ? <Check className="size-4" /> : <Trash2 className="size-4" />}
        {clearing ? t('settings.clearing') : cleared ? t('settings.cleared') : t('settings.clearAllData')}
      </Button>
      <ConfirmDialog
        isOpen={confirming}
        onClose={() => setConfirming(false)}
        onConfirm={() => void clear()}
        title={t('settings.clearCacheConfirmTitle')}
        description={t('settings.clearCacheConfirmDescription')}
        confirmText={t('settings.clearAllData')}
        cancelText={t('common.cancel')}
        variant="danger"
      />
    </SettingsCard>
  );
}

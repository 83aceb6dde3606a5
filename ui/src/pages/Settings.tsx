import { AnimatePresence, motion } from 'motion/react';
import { Check, Settings as Cog } from 'lucide-react';
import { useCallback } from 'react';
import { useTranslation } from '@/i18n/I18nProvider';
import { keptAnswer, useKeptAnswer } from '@/lib/keptAnswer';
import { getTotalMemoryMb } from '@/services/system';
import { ClearDataCard } from '@/settings/ClearDataCard';
import { DiagnosticsCard } from '@/settings/DiagnosticsCard';
import { DirectoriesCard } from '@/settings/DirectoriesCard';
import { JavaCard } from '@/settings/JavaCard';
import { DownloadCard, IntegrationsCard, LauncherCard } from '@/settings/PreferenceCards';
import { useSettingsDraft } from '@/settings/useSettingsDraft';
import { useToast } from '@/toast/ToastProvider';
import { PageFrame } from './PageFrame';

export const DEFAULT_TOTAL_MEMORY_MB = 16384;

const totalMemoryMb = keptAnswer(getTotalMemoryMb, DEFAULT_TOTAL_MEMORY_MB);

export default function Settings() {
  const { t } = useTranslation();
  const { showToast } = useToast();
  const onSaveFailed = useCallback((error: string) => showToast(t('settings.saveFailed', { error }), 'error'), [showToast, t]);
  const draft = useSettingsDraft(onSaveFailed);
  const totalMemory = useKeptAnswer(totalMemoryMb);

  return (
    <PageFrame
      testId="page-settings"
      title={t('settings.title')}
      subtitle={t('settings.subtitle')}
      icon={<Cog className="size-6" />}
      actions={
        <AnimatePresence>
          {draft.badge && (
            <motion.div
              key="saved"
              data-testid="settings-saved"
              role="status"
              initial={{ opacity: 0, scale: 0.85 }}
              animate={{ opacity: 1, scale: 1 }}
              exit={{ opacity: 0, scale: 0.85 }}
              transition={{ duration: 0.15 }}
              className="flex items-center gap-2 rounded-full border border-green-500/30 bg-green-500/15 px-4 py-2 text-sm font-medium text-green-400"
            >
              <Check className="size-4" />
              {t('settings.settingsSaved')}
            </motion.div>
          )}
        </AnimatePresence>
      }
    >
      <div className="flex flex-col gap-6">
        <JavaCard draft={draft} totalMemoryMb={totalMemory} />
        <DownloadCard draft={draft} />
        <LauncherCard draft={draft} />
        <IntegrationsCard draft={draft} />
        <DiagnosticsCard />
        <DirectoriesCard />
        <ClearDataCard />
      </div>
    </PageFrame>
  );
}

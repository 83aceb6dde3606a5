// Cards 2 to 4 of the Settings page: downloads, the launcher's look and the integrations.
import { Download, Monitor } from 'lucide-react';
import { useTranslation } from '@/i18n/I18nProvider';
import { CommunityIcon } from '@/shell/CommunityIcon';
import { SettingsCard, Slider, Switch, SwitchRow, TickLabels } from './controls';
import { SLIDER_SAVE_DELAY_MS, type SettingsDraft } from './useSettingsDraft';

export const DEFAULT_CONCURRENCY = 6;
const CONCURRENCY_TICKS = [
  { text: '1', at: 0 },
  { text: '10', at: 0.151 },
  { text: '30', at: 0.46 },
  { text: '64', at: 1 },
];

export function DownloadCard({ draft }: { draft: SettingsDraft }) {
  const { t } = useTranslation();
  const value = draft.current.downloadConcurrency ?? DEFAULT_CONCURRENCY;
  return (
    <SettingsCard title={t('settings.downloadSettings')} icon={<Download className="size-5 text-cv-orange" />} testId="settings-downloads">
      <div className="text-sm font-medium">{t('settings.downloadConcurrency')}</div>
      <div className="flex items-end justify-between">
        <span className="flex items-center gap-2 text-sm text-muted-foreground">
          <Download className="size-4" />
          {t('settings.concurrentDownloads')}
        </span>
        <span data-testid="concurrency-value" className="text-2xl font-bold text-cv-orange">
          {value}
        </span>
      </div>
      <Slider
        label={t('settings.downloadConcurrency')}
        testId="concurrency-slider"
        min={1}
        max={64}
        step={1}
        value={value}
        disabled={!draft.loaded}
        onChange={(v) => void draft.change({ downloadConcurrency: v }, { delayMs: SLIDER_SAVE_DELAY_MS })}
      />
      <TickLabels ticks={CONCURRENCY_TICKS} />
      <p className="text-xs text-muted-foreground">{t('settings.downloadConcurrencyHint')}</p>
    </SettingsCard>
  );
}

export function LauncherCard({ draft }: { draft: SettingsDraft }) {
  const { t } = useTranslation();
  const on = draft.current.hide3dViewer;
  return (
    <SettingsCard title={t('settings.launcher')} icon={<Monitor className="size-5 text-cv-orange" />} testId="settings-launcher">
      <SwitchRow title={t('settings.hide3dViewer')} description={t('settings.hide3dViewerDescription')}>
        <Switch checked={on} label={t('settings.hide3dViewer')} disabled={!draft.loaded} onToggle={() => void draft.change({ hide3dViewer: !on })} />
      </SwitchRow>
    </SettingsCard>
  );
}

export function IntegrationsCard({ draft }: { draft: SettingsDraft }) {
  const { t } = useTranslation();
  const on = draft.current.discordRichPresence;
  return (
    <SettingsCard title={t('settings.integrations')} icon={<CommunityIcon className="size-5 text-[#5865F2]" />} testId="settings-integrations">
      <SwitchRow title={t('settings.discordRichPresence')} description={t('settings.discordRichPresenceDescription')}>
        <Switch
          checked={on}
          label={t('settings.discordRichPresence')}
          onClass="bg-[#5865F2]"
          disabled={!draft.loaded}
          onToggle={() => void draft.change({ discordRichPresence: !on })}
        />
      </SwitchRow>
    </SettingsCard>
  );
}

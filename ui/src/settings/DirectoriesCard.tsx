// Card 6 of the Settings page: the launcher's folders, each with a button that opens it.
import { Coffee, FileText, FolderOpen, Gamepad2, HardDrive, Settings as Cog } from 'lucide-react';
import type { ComponentType } from 'react';
import { Button } from '@/components/ui/button';
import { useTranslation } from '@/i18n/I18nProvider';
import { keptAnswer, useKeptAnswer } from '@/lib/keptAnswer';
import { cn } from '@/lib/utils';
import { openFolder } from '@/services/logs';
import { getLauncherFolders, type LauncherFolders } from '@/services/settings';
import { SettingsCard } from './controls';

const EMPTY: LauncherFolders = { install: '', config: '', game: '', java: '', logs: '' };
const folderAnswer = keptAnswer(getLauncherFolders, EMPTY);
const loadFailed = (e: unknown) => console.error('Failed to load directories:', e);

const ROWS: readonly { key: keyof LauncherFolders; label: string; Icon: ComponentType<{ className?: string }>; accent?: boolean }[] = [
  { key: 'install', label: 'settings.installDirectory', Icon: HardDrive },
  { key: 'game', label: 'settings.gameDirectory', Icon: Gamepad2, accent: true },
  { key: 'config', label: 'settings.configDirectory', Icon: Cog },
  { key: 'java', label: 'settings.javaDirectory', Icon: Coffee },
  { key: 'logs', label: 'settings.logsDirectory', Icon: FileText },
];

export function DirectoriesCard() {
  const { t } = useTranslation();
  const folders = useKeptAnswer(folderAnswer, loadFailed);
  const open = (path: string) => void openFolder(path).catch((e) => console.error('Failed to open folder:', e));
  return (
    <SettingsCard title={t('settings.directories')} icon={<FolderOpen className="size-5 text-cv-orange" />} testId="settings-directories">
      {ROWS.map(({ key, label, Icon, accent }) => (
        <div
          key={key}
          data-testid={`folder-${key}`}
          className={cn(
            'flex items-center gap-3 rounded-xl border bg-card-row p-3',
            accent && 'border-[color-mix(in_srgb,var(--color-cv-orange)_40%,var(--color-card-row))]',
          )}
        >
          <Icon className={cn('size-5 shrink-0', accent ? 'text-cv-orange' : 'text-muted-foreground')} />
          <div className="min-w-0 flex-1">
            <div className="text-sm font-medium">{t(label)}</div>
            <div data-testid="folder-path" className="truncate font-mono text-xs text-muted-foreground" title={folders[key] || undefined}>
              {folders[key] || '...'}
            </div>
          </div>
          <Button variant="outline" size="sm" className={cn(accent && 'border-cv-orange/40')} disabled={!folders[key]} onClick={() => open(folders[key])}>
            {t('settings.open')}
          </Button>
        </div>
      ))}
    </SettingsCard>
  );
}

// The mod manager of one profile: its installed mods and the Modrinth catalogue, in two tabs.
import { X } from 'lucide-react';
import { useState } from 'react';
import { Modal } from '@/components/ui/modal';
import { useTranslation } from '@/i18n/I18nProvider';
import { DEFAULT_LOADER } from '@/lib/loaders';
import { cn } from '@/lib/utils';
import type { Profile } from '@/bridge/commandMap.generated';
import { InstalledTab } from './InstalledTab';
import { SearchTab } from './SearchTab';
import { useInstalledMods } from './useInstalledMods';
import { useModSearch } from './useModSearch';

export { PAGE_SIZE } from './useModSearch';

export function ModManager({ profile, onClose }: { profile: Profile | null; onClose(): void }) {
  return (
    <Modal
      open={!!profile}
      onClose={onClose}
      title="Mod Manager"
      testId="mod-manager"
      veilClassName="bg-black/70"
      className="flex h-[85vh] max-w-5xl flex-col overflow-hidden rounded-2xl border bg-cv-dark-800 shadow-xl"
      onEscapeKeyDown={(e) => {
        // Escape in the search field clears its text first.
        const field = e.target;
        if (field instanceof HTMLInputElement && field.value) e.preventDefault();
      }}
    >
      {profile && <ManagerPanel key={profile.id} profile={profile} onClose={onClose} />}
    </Modal>
  );
}

function ManagerPanel({ profile, onClose }: { profile: Profile; onClose(): void }) {
  const { t } = useTranslation();
  const loader = profile.modLoader || DEFAULT_LOADER;
  const [tab, setTab] = useState<'installed' | 'browse'>('installed');
  const mods = useInstalledMods(profile, loader);
  const search = useModSearch(profile, loader, tab === 'browse');

  return (
    <>
      <div className="flex items-center justify-between border-b px-6 py-4">
        <div>
          <h2 className="text-xl font-bold">Mod Manager</h2>
          <p className="text-xs text-muted-foreground">
            {profile.name} • Minecraft {profile.version}
          </p>
        </div>
        <button type="button" aria-label="Close" onClick={onClose} className="text-muted-foreground hover:text-white">
          <X className="size-5" />
        </button>
      </div>
      <div role="tablist" className="flex gap-1 border-b px-6">
        {(
          [
            ['installed', `${t('mods.installedTab')} (${mods.files.length})`],
            ['browse', 'Browse Mods'],
          ] as const
        ).map(([id, label]) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={tab === id}
            onClick={() => setTab(id)}
            className={cn(
              '-mb-px border-b-2 px-3 py-2.5 text-sm font-medium',
              tab === id ? 'border-cv-orange text-cv-orange' : 'border-transparent text-muted-foreground hover:text-white',
            )}
          >
            {label}
          </button>
        ))}
      </div>

      <div className="min-h-0 flex-1">{tab === 'installed' ? <InstalledTab mods={mods} /> : <SearchTab profile={profile} search={search} mods={mods} />}</div>
      <div className="border-t px-6 py-2 text-xs text-muted-foreground">
        Only mods compatible with Minecraft {profile.version} are shown. Manual mods may cause issues.
      </div>
    </>
  );
}

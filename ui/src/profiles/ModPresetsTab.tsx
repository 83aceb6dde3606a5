import { Loader2, RefreshCw } from 'lucide-react';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { useTranslation } from '@/i18n/I18nProvider';
import { cn } from '@/lib/utils';
import { LOADERS, hudChips, loaderOf, modsLoaderOf, presetLoader } from '@/lib/loaders';
import { isHudSupported } from '@/lib/versions';
import type { ProfileForm } from '@/profiles/form';
import { loadModData, useModStore } from '@/stores/modStore';
import type { ModPreset } from '@/bridge/commandMap.generated';

export const HUD_NAME = 'Corvalith HUD';

type PresetKind = 'full' | 'partial' | 'none';

export function presetKind(compatible: number, incompatible: number): PresetKind {
  if (compatible === 0) return 'none';
  return incompatible === 0 ? 'full' : 'partial';
}

/** The chips of a preset card: the HUD first where it comes along, then mod names and a rest count. */
export function presetChips(compatibleNames: string[], version: string, loader: string): string[] {
  const hud = isHudSupported(version);
  const chips: string[] = [];
  for (let n = hudChips(version, loader); n > 0; n--) chips.push(HUD_NAME);
  const shown = hud ? 3 : 4;
  chips.push(...compatibleNames.slice(0, shown));
  if (compatibleNames.length > shown) chips.push(`+${compatibleNames.length - shown} more`);
  return chips;
}

const reload = () => void loadModData(true);

export function ModPresetsTab({ form, setForm }: { form: ProfileForm; setForm(patch: Partial<ProfileForm>): void }) {
  const { t } = useTranslation();
  const store = useModStore();
  const { version, modLoader } = form;
  const kind = modsLoaderOf(modLoader);
  const hudChip = loaderOf(modLoader)?.hudChip;

  if (store.isLoadingCompatibility) {
    return (
      <div className="flex items-center justify-center gap-2 py-12 text-sm text-muted-foreground">
        <Loader2 className="size-4 animate-spin" /> Fetching mod compatibility from Modrinth...
      </div>
    );
  }
  if (store.compatibilityError) {
    return (
      <div className="space-y-2 py-8 text-center">
        <div className="font-medium text-destructive">Failed to load mod data</div>
        <div className="text-sm text-muted-foreground" data-testid="compatibility-error">
          {store.compatibilityError}
        </div>
        <Button variant="outline" onClick={reload}>
          Try Again
        </Button>
      </div>
    );
  }
  if (Object.keys(store.modCompatibility).length === 0) {
    return (
      <div className="space-y-2 py-8 text-center">
        <div className="font-medium">No mod data available</div>
        <div className="text-sm text-muted-foreground">Click the button below to load mod compatibility data from Modrinth.</div>
        <Button variant="outline" onClick={reload}>
          Load Mod Data
        </Button>
      </div>
    );
  }

  const supported = kind.takesMods(version);
  const hudComes = isHudSupported(version) && hudChip !== 'never';
  const nameOf = (slug: string) => store.modCompatibility[slug]?.name || slug;
  const text = (preset: ModPreset, key: 'name' | 'description') => {
    const k = `presets.${preset.id}.${key}`;
    const v = t(k);
    return v === k ? preset[key] : v;
  };
  const offered = store.presets.filter((p) => presetLoader(p.id) === kind.id);
  const chosen = form.modPreset !== 'none' ? store.presets.find((p) => p.id === form.modPreset) : undefined;
  const chosenCompatible = chosen ? store.getCompatibleModsForPreset(chosen.id, version) : [];
  const chosenIncompatible = chosen ? store.getIncompatibleModsForPreset(chosen.id, version) : [];

  return (
    <div className="space-y-4">
      <div
        className={cn(
          'flex items-center justify-between rounded-xl border p-3 text-sm',
          supported ? 'border-success/30 bg-success/5' : 'border-cv-yellow/30 bg-cv-yellow/5',
        )}
      >
        {supported ? (
          <span>
            Minecraft {version} supports {kind.modsNote?.yes} mods
          </span>
        ) : (
          <span>
            Minecraft {version} {kind.modsNote?.no}
          </span>
        )}
        {supported && (
          <button
            type="button"
            title="Refresh compatibility data"
            aria-label="Refresh compatibility data"
            onClick={reload}
            className="text-muted-foreground hover:text-white"
          >
            <RefreshCw className="size-4" />
          </button>
        )}
      </div>
      <p className="text-xs text-muted-foreground">Select a mod preset. Compatibility is checked in real-time from Modrinth.</p>

      <div className="grid gap-3 sm:grid-cols-2">
        <PresetCard
          icon="🎮"
          title={t('profiles.vanilla')}
          description="No mods, pure Minecraft experience"
          selected={form.modPreset === 'none'}
          onChoose={() => setForm({ modPreset: 'none' })}
          testId="preset-none"
        />
        {offered.map((p) => {
          const compatible = store.getCompatibleModsForPreset(p.id, version);
          const incompatible = store.getIncompatibleModsForPreset(p.id, version);
          const kind = presetKind(compatible.length, incompatible.length);
          const kindSupported = LOADERS[presetLoader(p.id)].takesMods(version);
          const disabled = !kindSupported || kind === 'none';
          return (
            <PresetCard
              key={p.id}
              testId={`preset-${p.id}`}
              icon={p.icon}
              title={text(p, 'name')}
              description={text(p, 'description')}
              selected={form.modPreset === p.id}
              disabled={disabled}
              onChoose={() => setForm({ modPreset: p.id, modLoader: presetLoader(p.id) })}
              badge={p.recommended && !disabled ? 'Recommended' : undefined}
              count={
                kind === 'none'
                  ? 'No mods available'
                  : kind === 'partial'
                    ? `${compatible.length}/${p.mod_slugs.length} mods`
                    : t('profiles.allMods', { count: compatible.length })
              }
              chips={!disabled && compatible.length > 0 ? presetChips(compatible.map(nameOf), version, modLoader) : []}
            />
          );
        })}
      </div>

      {chosen && chosenCompatible.length > 0 && (
        <div className="rounded-xl border bg-cv-dark-700/60 p-3 text-sm" data-testid="mods-to-install">
          <div className="mb-2 font-medium">Mods to Install ({chosenCompatible.length + (hudComes ? 1 : 0)})</div>
          <ul className="flex flex-wrap gap-1.5">
            {(hudComes || hudChip === 'always') && (
              <li className="flex items-center gap-1 rounded bg-cv-orange/15 px-2 py-0.5 text-xs">
                {HUD_NAME} <Badge className="px-1 py-0 text-[10px]">{t('profiles.autoUpdated')}</Badge>
              </li>
            )}
            {chosenCompatible.map((slug) => (
              <li key={slug} className="rounded bg-cv-dark-600 px-2 py-0.5 text-xs">
                {nameOf(slug)}
              </li>
            ))}
          </ul>
          {chosenIncompatible.length > 0 && (
            <div className="mt-2 text-xs text-muted-foreground">
              {t('profiles.notAvailableFor', { version })}:{' '}
              {chosenIncompatible.map((slug, i) => (
                <span key={slug}>
                  {i > 0 && ', '}
                  <s>{nameOf(slug)}</s>
                </span>
              ))}
            </div>
          )}
        </div>
      )}
    </div>
  );
}

function PresetCard(p: {
  icon: string;
  title: string;
  description: string;
  selected: boolean;
  disabled?: boolean;
  onChoose(): void;
  badge?: string;
  count?: string;
  chips?: string[];
  testId: string;
}) {
  return (
    <button
      type="button"
      data-testid={p.testId}
      aria-pressed={p.selected}
      disabled={p.disabled}
      onClick={p.onChoose}
      className={cn(
        'flex flex-col gap-1 rounded-xl border bg-cv-dark-700/60 p-3 text-left transition-colors disabled:cursor-not-allowed disabled:opacity-50',
        p.selected ? 'border-cv-orange bg-cv-orange/10' : 'hover:border-cv-orange/40',
      )}
    >
      <span className="flex items-center gap-2">
        <span className="text-xl">{p.icon}</span>
        <span className="font-medium">{p.title}</span>
        {p.badge && <Badge className="ml-auto">{p.badge}</Badge>}
      </span>
      {p.count && <span className="text-xs text-cv-orange">{p.count}</span>}
      <span className="text-xs text-muted-foreground">{p.description}</span>
      {p.chips && p.chips.length > 0 && (
        <span className="mt-1 flex flex-wrap gap-1">
          {p.chips.map((c, i) => (
            <span key={`${c}-${i}`} className="rounded bg-cv-dark-600 px-1.5 py-0.5 text-[10px]">
              {c}
            </span>
          ))}
        </span>
      )}
    </button>
  );
}

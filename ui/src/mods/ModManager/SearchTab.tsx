import { Check, Download, ExternalLink, Loader2, Search, Trash2 } from 'lucide-react';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { ProgressBar } from '@/components/ui/progress-bar';
import { useTranslation } from '@/i18n/I18nProvider';
import { config } from '@/lib/config';
import { focusTarget, focusWhenShown } from '@/lib/focusNext';
import { cn } from '@/lib/utils';
import type { ModSearchResult, Profile } from '@/bridge/commandMap.generated';
import { shortCount } from '../format';
import { ModIcon, RowIcon } from './icons';
import type { InstalledMods } from './useInstalledMods';
import type { ModSearch } from './useModSearch';

export function SearchTab({ profile, search, mods }: { profile: Profile; search: ModSearch; mods: InstalledMods }) {
  const { t } = useTranslation();
  const { chosen, rows } = search;

  const install = async (mod: ModSearchResult) => {
    if (!(await mods.install(mod))) return;
    // The details close: the keyboard goes on from the mod's row.
    focusWhenShown(`mod-row:${mod.project_id}`);
    search.unchoose();
  };

  const details = chosen && (
    <div className="flex h-full flex-col gap-4 overflow-y-auto p-5" data-testid="mod-details">
      <div className="flex items-start gap-3">
        <ModIcon url={chosen.icon_url} className="size-14" />
        <div className="min-w-0 flex-1">
          <div className="text-lg font-bold">{chosen.title}</div>
          <div className="text-xs text-muted-foreground">
            {chosen.author} • {shortCount(chosen.downloads)}{' '}
            <a
              href={`${config.modrinthSite}/mod/${chosen.slug}`}
              target="_blank"
              rel="noreferrer"
              className="inline-flex items-center gap-0.5 text-cv-orange hover:underline"
            >
              Modrinth <ExternalLink className="size-3" />
            </a>
          </div>
        </div>
      </div>
      <p className="text-sm text-muted-foreground">{chosen.description}</p>
      {chosen.compatible_version?.version_number && (
        <div>
          <div className="mb-1 text-xs font-semibold uppercase text-muted-foreground">Version</div>
          <div className="text-sm">{chosen.compatible_version.version_number}</div>
        </div>
      )}
      {(search.loadingDeps || search.deps.length > 0) && (
        <div>
          <div className="mb-1 text-xs font-semibold uppercase text-muted-foreground">Dependencies</div>
          {search.loadingDeps ? (
            <Loader2 className="size-4 animate-spin" />
          ) : (
            <ul className="space-y-1" data-testid="mod-dependencies">
              {search.deps.map((d) => (
                <li key={d.slug} className="flex items-center justify-between text-sm">
                  <span>{d.name}</span>
                  {d.is_already_installed ? (
                    <Check className="size-4 text-success" />
                  ) : (
                    <Badge variant={d.is_required ? 'default' : 'secondary'}>{d.is_required ? 'Required' : 'Optional'}</Badge>
                  )}
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
      {chosen.categories.length > 0 && (
        <div>
          <div className="mb-1 text-xs font-semibold uppercase text-muted-foreground">Categories</div>
          <div className="flex flex-wrap gap-1">
            {chosen.categories.slice(0, 5).map((c) => (
              <Badge key={c} variant="outline">
                {c}
              </Badge>
            ))}
          </div>
        </div>
      )}
      <div className="mt-auto">
        {mods.installing === chosen.slug && mods.progress ? (
          <div className="space-y-1 text-xs" data-testid="mod-install-progress">
            <div className="flex justify-between">
              <span>{mods.progress.status}</span>
              <span>{mods.progress.current}%</span>
            </div>
            <ProgressBar value={mods.progress.current} label={mods.progress.status} />
          </div>
        ) : mods.installedSlugs.has(chosen.slug) ? (
          <div className="flex gap-2">
            <Button disabled className="flex-1">
              Installed
            </Button>
            <Button
              variant="outline"
              size="icon"
              aria-label="Remove mod"
              onClick={() => void mods.removeBySlug(chosen.slug).then(() => focusWhenShown('mod-install'))}
            >
              {mods.removing === chosen.slug ? <Loader2 className="size-4 animate-spin" /> : <Trash2 className="size-4" />}
            </Button>
          </div>
        ) : chosen.is_compatible ? (
          <Button
            ref={focusTarget('mod-install')}
            className="btn-primary-action w-full"
            disabled={!!mods.installing}
            onClick={() => void install(chosen)}
            data-testid="mod-install"
          >
            <Download className="size-4" />
            {(() => {
              const n = search.deps.filter((d) => d.is_required && !d.is_already_installed).length;
              return n > 0 ? t('mods.installWithDeps', { count: n }) : 'Install Mod';
            })()}
          </Button>
        ) : (
          <div className="space-y-1 text-center">
            <Button disabled className="w-full">
              Not Available
            </Button>
            <div className="text-xs text-muted-foreground">Not available for Minecraft {profile.version}</div>
          </div>
        )}
      </div>
    </div>
  );

  return (
    <div className="grid h-full grid-cols-[minmax(0,2fr)_minmax(0,3fr)]">
      <div className="flex min-h-0 flex-col border-r">
        <div className="relative p-3">
          <Search className="absolute left-6 top-1/2 size-4 -translate-y-1/2 text-muted-foreground" />
          <input
            ref={search.searchField}
            data-testid="mods-search"
            className="h-10 w-full rounded-lg border bg-cv-dark-700 pl-9 pr-9 text-sm outline-none focus:ring-2 focus:ring-ring"
            placeholder="Search mods on Modrinth..."
            value={search.query}
            onChange={(e) => search.onType(e.target.value)}
            onKeyDown={search.onKey}
          />
          {search.searching && <Loader2 className="absolute right-6 top-1/2 size-4 -translate-y-1/2 animate-spin" />}
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto px-3 pb-3" onScroll={search.onScroll} data-testid="mods-list">
          {!search.searchingText && rows.length > 0 && (
            <div className="mb-2 text-xs font-semibold uppercase text-muted-foreground">{t('mods.popularMods')}</div>
          )}
          {rows.length === 0 ? (
            <div className="py-8 text-center text-sm text-muted-foreground">
              {search.searchingText
                ? search.outcome === 'failed'
                  ? t('mods.searchFailed')
                  : search.searching || search.outcome === 'pending'
                    ? t('common.loading')
                    : t('mods.noResults')
                : search.searching
                  ? t('common.loading')
                  : null}
            </div>
          ) : (
            <ul className="space-y-1">
              {rows.map((m) => (
                <li key={m.project_id}>
                  <button
                    ref={focusTarget(`mod-row:${m.project_id}`)}
                    type="button"
                    data-testid="mod-row"
                    onClick={() => void search.choose(m)}
                    className={cn(
                      'flex w-full items-center gap-3 rounded-lg p-2 text-left hover:bg-cv-dark-600',
                      chosen?.project_id === m.project_id && 'bg-cv-orange/10 ring-1 ring-cv-orange/40',
                    )}
                  >
                    <RowIcon url={m.icon_url} />
                    <span className="min-w-0 flex-1">
                      <span className="flex items-center gap-1.5">
                        <span className="truncate text-sm font-medium">{m.title}</span>
                        {mods.installedSlugs.has(m.slug) && <Badge className="bg-success/20 px-1 py-0 text-[10px] text-success">Installed</Badge>}
                      </span>
                      <span className="block truncate text-xs text-muted-foreground">
                        {m.author} • {shortCount(m.downloads)}
                        {!m.is_compatible && (
                          <Badge variant="destructive" className="ml-1 px-1 py-0 text-[10px]">
                            Not Compatible
                          </Badge>
                        )}
                      </span>
                    </span>
                    {mods.installing === m.slug && <Loader2 className="size-4 animate-spin" />}
                  </button>
                </li>
              ))}
            </ul>
          )}
          {rows.length > 0 && (
            <div className="py-3 text-center text-xs text-muted-foreground">
              {search.loadingMore ? t('common.loading') : !search.hasMore ? 'No more mods to load' : null}
            </div>
          )}
        </div>
      </div>
      <div className="min-h-0">
        {details || <div className="flex h-full items-center justify-center text-sm text-muted-foreground">Select a mod to view details</div>}
      </div>
    </div>
  );
}

import { Check, Download, ExternalLink, Loader2, Package, Plus, RefreshCw, Search, Trash2, X } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { Modal } from '@/components/ui/modal';
import { ProgressBar } from '@/components/ui/progress-bar';
import { useTranslation } from '@/i18n/I18nProvider';
import { config } from '@/lib/config';
import { failureText } from '@/lib/failure';
import { cn } from '@/lib/utils';
import { pickFiles } from '@/services/files';
import { useToast } from '@/toast/ToastProvider';
import type { Profile } from '@/types';
import { fileNameOf, manualFailureText, modDisplay, modNameOfFile } from './manualMods';
import { getModDependencies, getProfileCustomMods, getProfileModFiles, removeCustomMod, searchModrinthMods } from '@/services/mods';
import { useModStore } from '@/stores/modStore';
import { fileSize, shortCount } from './format';
import type { CustomModInfo, ModDependencyInfo, ModSearchResult } from './types';

export const PAGE_SIZE = 20;
const SEARCH_QUIET_MS = 600;
// A notice that names each file and its reason stays long enough to be read.
const FAILURE_TOAST_MS = 10_000;

function ModIcon({ url, className }: { url?: string | null; className?: string }) {
  const [failed, setFailed] = useState(false);
  if (!url || failed) return <Package className={cn('text-muted-foreground', className)} />;
  return <img src={url} alt="" className={cn('rounded object-cover', className)} onError={() => setFailed(true)} />;
}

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
  const { showToast } = useToast();
  const store = useModStore();
  const loader = profile.modLoader || 'fabric';
  const [tab, setTab] = useState<'installed' | 'browse'>('installed');
  const [custom, setCustom] = useState<CustomModInfo[]>([]);
  const [files, setFiles] = useState<string[]>([]);
  const [loadingInstalled, setLoadingInstalled] = useState(true);

  const [query, setQuery] = useState('');
  const [results, setResults] = useState<ModSearchResult[]>([]);
  const [popular, setPopular] = useState<ModSearchResult[]>([]);
  const [searchOffset, setSearchOffset] = useState(0);
  const [popularOffset, setPopularOffset] = useState(0);
  const [hasMore, setHasMore] = useState(true);
  const [searching, setSearching] = useState(false);
  const [loadingMore, setLoadingMore] = useState(false);
  const [popularLoaded, setPopularLoaded] = useState(false);
  const [chosen, setChosen] = useState<ModSearchResult | null>(null);
  const [deps, setDeps] = useState<ModDependencyInfo[]>([]);
  const [loadingDeps, setLoadingDeps] = useState(false);
  const [installing, setInstalling] = useState<string | null>(null);
  const [removing, setRemoving] = useState<string | null>(null);
  const searchField = useRef<HTMLInputElement>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // Loads in flight, read by handlers that must not start a second one.
  const busy = useRef({ search: false, popular: false, more: false });

  useEffect(() => store.setupProgressListener(), []); // eslint-disable-line react-hooks/exhaustive-deps

  const loadInstalled = useCallback(async () => {
    setLoadingInstalled(true);
    try {
      const [c, f] = await Promise.all([getProfileCustomMods(profile.id), getProfileModFiles(profile.id)]);
      setCustom(c);
      setFiles(f);
    } catch (e) {
      console.error('Failed to load installed mods:', e);
    } finally {
      setLoadingInstalled(false);
    }
  }, [profile.id]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => void loadInstalled(), [loadInstalled]);

  // One page of the catalogue under its list's own first-page flag: a first page is skipped
  // while one of its list runs, a further page while any page of that list runs.
  const loadPage = async (first: 'popular' | 'search', text: string, offset: number, onPage: (page: ModSearchResult[]) => void, onFail: (e: unknown) => void) => {
    const b = busy.current;
    if (offset === 0 ? b[first] : b[first] || b.more) return;
    const flag = offset === 0 ? first : 'more';
    const shown = offset === 0 ? setSearching : setLoadingMore;
    b[flag] = true;
    shown(true);
    try {
      const page = await searchModrinthMods(text, profile.version, loader, PAGE_SIZE, offset);
      onPage(page);
      setHasMore(page.length === PAGE_SIZE);
    } catch (e) {
      onFail(e);
    } finally {
      b[flag] = false;
      shown(false);
    }
  };

  const loadPopular = useCallback(
    (offset: number) =>
      loadPage(
        'popular',
        '',
        offset,
        (page) => {
          setPopular((list) => (offset === 0 ? page : [...list, ...page]));
          setPopularOffset(offset + PAGE_SIZE);
          setPopularLoaded(true);
        },
        (e) => console.error('Failed to load popular mods:', e),
      ),
    [profile.version, loader], // eslint-disable-line react-hooks/exhaustive-deps
  );

  useEffect(() => {
    if (tab !== 'browse') return;
    void loadPopular(0);
    const focus = setTimeout(() => searchField.current?.focus(), 100);
    return () => clearTimeout(focus);
  }, [tab, loadPopular]);

  const search = async (text: string, offset: number) => {
    if (!text.trim()) {
      setResults([]);
      setSearchOffset(0);
      return;
    }
    await loadPage(
      'search',
      text,
      offset,
      (page) => {
        setResults((list) => (offset === 0 ? page : [...list, ...page]));
        setSearchOffset(offset + PAGE_SIZE);
      },
      (e) => {
        console.error('Failed to search mods:', e);
        showToast('Failed to search mods', 'error');
      },
    );
  };

  useEffect(() => () => clearTimeout(timer.current), []);

  const onType = (text: string) => {
    setQuery(text);
    clearTimeout(timer.current);
    if (busy.current.search) return;
    timer.current = setTimeout(() => void search(text, 0), SEARCH_QUIET_MS);
  };

  const onKey = (e: React.KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      clearTimeout(timer.current);
      if (!busy.current.search) void search(query, 0);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      clearTimeout(timer.current);
      setQuery('');
      setResults([]);
      setSearchOffset(0);
      searchField.current?.focus();
    }
  };

  const searchingText = query.trim() !== '';
  const rows = searchingText ? results : popular;

  const onScroll = (e: React.UIEvent<HTMLDivElement>) => {
    const el = e.currentTarget;
    const b = busy.current;
    if (el.scrollTop + el.clientHeight <= el.scrollHeight / 2 || !hasMore || b.search || b.popular || b.more) return;
    if (searchingText) void search(query, searchOffset);
    else if (popularLoaded) void loadPopular(popularOffset);
  };

  const choose = async (mod: ModSearchResult) => {
    setChosen(mod);
    setDeps([]);
    setLoadingDeps(true);
    try {
      setDeps(await getModDependencies(mod.slug, profile.version, profile.id, loader));
    } catch {
      setDeps([]);
    } finally {
      setLoadingDeps(false);
    }
  };

  const remove = async (mod: CustomModInfo) => {
    try {
      await removeCustomMod(profile.id, mod.slug);
      showToast(`${mod.name} removed successfully`, 'success');
      await loadInstalled();
    } catch (e) {
      showToast(failureText(e) || 'Failed to remove mod', 'error');
    }
  };

  const removeChosen = async (slug: string) => {
    const mod = custom.find((c) => c.slug === slug);
    if (!mod) return;
    setRemoving(slug);
    await remove(mod);
    setRemoving(null);
  };

  const install = async (mod: ModSearchResult) => {
    setInstalling(mod.slug);
    try {
      const r = await store.installCustomMod(profile.id, mod.slug, profile.version, true, loader);
      if (r.success) {
        showToast(`${mod.title} installed successfully`, 'success');
        await loadInstalled();
        setChosen(null);
      } else if (r.error) showToast(r.error, 'error');
    } catch (e) {
      showToast(failureText(e) || 'Failed to install mod', 'error');
    } finally {
      setInstalling(null);
    }
  };

  const addFromDisk = async () => {
    let paths: string[] | null;
    try {
      paths = await pickFiles('Add Mod(s)', { multiple: true, filters: [{ name: 'Minecraft Mod', extensions: ['jar'] }] });
    } catch (e) {
      showToast(failureText(e) || 'Failed to add mod', 'error');
      return;
    }
    if (!paths || paths.length === 0) return;
    const known = new Set(custom.map((c) => c.name.toLowerCase()));
    let added = 0;
    let skipped = 0;
    const failed: { file: string; reason: string }[] = [];
    for (const path of paths) {
      const name = modNameOfFile(path).toLowerCase();
      if (known.has(name)) {
        skipped++;
        continue;
      }
      try {
        const info = await store.installManualMod(profile.id, path);
        added++;
        known.add(info.name.toLowerCase());
      } catch (e) {
        failed.push({ file: fileNameOf(path), reason: failureText(e) });
        console.error('Failed to add mod:', path, e);
      }
    }
    if (added) showToast(`${added} mod(s) added successfully`, 'success');
    if (skipped) showToast(`${skipped} mod(s) skipped (already installed)`, 'info');
    if (failed.length) showToast(manualFailureText(failed), 'error', FAILURE_TOAST_MS);
    await loadInstalled();
  };

  const customFiles = new Set(custom.map((c) => c.filename));
  const presetFiles = files.filter((f) => !customFiles.has(f));
  const installedSlugs = new Set(custom.map((c) => c.slug));
  const progress = store.installProgress;

  const details = chosen && (
    <div className="flex h-full flex-col gap-4 overflow-y-auto p-5" data-testid="mod-details">
      <div className="flex items-start gap-3">
        <ModIcon url={chosen.icon_url} className="size-14" />
        <div className="min-w-0 flex-1">
          <div className="text-lg font-bold">{chosen.title}</div>
          <div className="text-xs text-muted-foreground">
            {chosen.author} • {shortCount(chosen.downloads)}{' '}
            <a href={`${config.modrinthSite}/mod/${chosen.slug}`} target="_blank" rel="noreferrer" className="inline-flex items-center gap-0.5 text-cv-orange hover:underline">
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
      {(loadingDeps || deps.length > 0) && (
        <div>
          <div className="mb-1 text-xs font-semibold uppercase text-muted-foreground">Dependencies</div>
          {loadingDeps ? (
            <Loader2 className="size-4 animate-spin" />
          ) : (
            <ul className="space-y-1" data-testid="mod-dependencies">
              {deps.map((d) => (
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
        {installing === chosen.slug && progress ? (
          <div className="space-y-1 text-xs" data-testid="mod-install-progress">
            <div className="flex justify-between">
              <span>{progress.status}</span>
              <span>{progress.current}%</span>
            </div>
            <ProgressBar value={progress.current} />
          </div>
        ) : installedSlugs.has(chosen.slug) ? (
          <div className="flex gap-2">
            <Button disabled className="flex-1">
              Installed
            </Button>
            <Button variant="outline" size="icon" aria-label="Remove mod" onClick={() => void removeChosen(chosen.slug)}>
              {removing === chosen.slug ? <Loader2 className="size-4 animate-spin" /> : <Trash2 className="size-4" />}
            </Button>
          </div>
        ) : chosen.is_compatible ? (
          <Button className="btn-primary-action w-full" disabled={!!installing} onClick={() => void install(chosen)} data-testid="mod-install">
            <Download className="size-4" />
            {(() => {
              const n = deps.filter((d) => d.is_required && !d.is_already_installed).length;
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
            ['installed', `${t('mods.installedTab')} (${files.length})`],
            ['browse', 'Browse Mods'],
          ] as const
        ).map(([id, label]) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={tab === id}
            onClick={() => setTab(id)}
            className={cn('-mb-px border-b-2 px-3 py-2.5 text-sm font-medium', tab === id ? 'border-cv-orange text-cv-orange' : 'border-transparent text-muted-foreground hover:text-white')}
          >
            {label}
          </button>
        ))}
      </div>

      <div className="min-h-0 flex-1">
        {tab === 'installed' ? (
          <div className="h-full overflow-y-auto p-6" data-testid="mods-installed">
            <div className="mb-4 flex gap-2">
              <Button onClick={() => void addFromDisk()} data-testid="mods-add">
                <Plus className="size-4" /> Add Mod(s)
              </Button>
              <Button variant="outline" onClick={() => void loadInstalled()}>
                <RefreshCw className="size-4" /> {t('common.refresh')}
              </Button>
            </div>
            {loadingInstalled ? (
              <Loader2 className="mx-auto size-6 animate-spin" />
            ) : files.length === 0 ? (
              <div className="py-12 text-center">
                <Package className="mx-auto size-10 text-muted-foreground" />
                <div className="mt-3 font-medium">No Mods Installed</div>
                <div className="text-sm text-muted-foreground">Add mods from Modrinth or manually install your own .jar files.</div>
                <Button className="mt-4" onClick={() => void addFromDisk()}>
                  <Plus className="size-4" /> Add Mod(s)
                </Button>
              </div>
            ) : (
              <div className="space-y-6">
                {custom.length > 0 && (
                  <section>
                    <h3 className="mb-2 text-sm font-semibold">{t('mods.customMods')}</h3>
                    <ul className="space-y-2">
                      {custom.map((m) => (
                        <li key={m.slug} className="flex items-center gap-3 rounded-xl border bg-cv-dark-700/60 p-3" data-testid="custom-mod">
                          <ModIcon url={m.icon_url} className="size-9" />
                          <div className="min-w-0 flex-1">
                            <div className="truncate font-medium" data-testid="custom-mod-name">
                              {modDisplay(m).title}
                            </div>
                            <div className="truncate text-xs text-muted-foreground">
                              {m.is_manual ? (
                                <>
                                  {m.filename} {fileSize(m.file_size) && `• ${fileSize(m.file_size)}`}{' '}
                                  <Badge variant="secondary" className="ml-1">
                                    {t('mods.manual')}
                                  </Badge>
                                </>
                              ) : (
                                modDisplay(m).version
                              )}
                            </div>
                          </div>
                          <Button variant="ghost" size="icon-sm" aria-label={`Remove ${m.name}`} onClick={() => void remove(m)}>
                            <Trash2 className="size-4" />
                          </Button>
                        </li>
                      ))}
                    </ul>
                  </section>
                )}
                {presetFiles.length > 0 && (
                  <section>
                    <h3 className="mb-2 text-sm font-semibold">{t('mods.presetMods')}</h3>
                    <ul className="grid grid-cols-2 gap-2" data-testid="preset-mod-files">
                      {presetFiles.map((f) => (
                        <li key={f} className="truncate rounded-lg bg-cv-dark-700/60 px-3 py-2 text-xs">
                          {f}
                        </li>
                      ))}
                    </ul>
                  </section>
                )}
              </div>
            )}
          </div>
        ) : (
          <div className="grid h-full grid-cols-[minmax(0,2fr)_minmax(0,3fr)]">
            <div className="flex min-h-0 flex-col border-r">
              <div className="relative p-3">
                <Search className="absolute left-6 top-1/2 size-4 -translate-y-1/2 text-muted-foreground" />
                <input
                  ref={searchField}
                  data-testid="mods-search"
                  className="h-10 w-full rounded-lg border bg-cv-dark-700 pl-9 pr-9 text-sm outline-none focus:ring-2 focus:ring-cv-orange/30"
                  placeholder="Search mods on Modrinth..."
                  value={query}
                  onChange={(e) => onType(e.target.value)}
                  onKeyDown={onKey}
                />
                {searching && <Loader2 className="absolute right-6 top-1/2 size-4 -translate-y-1/2 animate-spin" />}
              </div>
              <div className="min-h-0 flex-1 overflow-y-auto px-3 pb-3" onScroll={onScroll} data-testid="mods-list">
                {!searchingText && rows.length > 0 && <div className="mb-2 text-xs font-semibold uppercase text-muted-foreground">{t('mods.popularMods')}</div>}
                {rows.length === 0 ? (
                  <div className="py-8 text-center text-sm text-muted-foreground">
                    {searching ? t('common.loading') : searchingText ? t('mods.noResults') : null}
                  </div>
                ) : (
                  <ul className="space-y-1">
                    {rows.map((m) => (
                      <li key={m.project_id}>
                        <button
                          type="button"
                          data-testid="mod-row"
                          onClick={() => void choose(m)}
                          className={cn('flex w-full items-center gap-3 rounded-lg p-2 text-left hover:bg-cv-dark-600', chosen?.project_id === m.project_id && 'bg-cv-orange/10 ring-1 ring-cv-orange/40')}
                        >
                          <RowIcon url={m.icon_url} />
                          <span className="min-w-0 flex-1">
                            <span className="flex items-center gap-1.5">
                              <span className="truncate text-sm font-medium">{m.title}</span>
                              {installedSlugs.has(m.slug) && <Badge className="bg-success/20 px-1 py-0 text-[10px] text-success">Installed</Badge>}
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
                          {installing === m.slug && <Loader2 className="size-4 animate-spin" />}
                        </button>
                      </li>
                    ))}
                  </ul>
                )}
                {rows.length > 0 && (
                  <div className="py-3 text-center text-xs text-muted-foreground">
                    {loadingMore ? t('common.loading') : !hasMore ? 'No more mods to load' : null}
                  </div>
                )}
              </div>
            </div>
            <div className="min-h-0">
              {details || <div className="flex h-full items-center justify-center text-sm text-muted-foreground">Select a mod to view details</div>}
            </div>
          </div>
        )}
      </div>
      <div className="border-t px-6 py-2 text-xs text-muted-foreground">
        Only mods compatible with Minecraft {profile.version} are shown. Manual mods may cause issues.
      </div>
    </>
  );
}

function RowIcon({ url }: { url?: string | null }) {
  const [failed, setFailed] = useState(false);
  if (!url || failed) return <span className="size-9 shrink-0" />;
  return <img src={url} alt="" className="size-9 shrink-0 rounded object-cover" onError={() => setFailed(true)} />;
}

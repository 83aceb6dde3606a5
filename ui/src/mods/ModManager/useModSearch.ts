// The Browse tab's catalogue: the query, the popular list and the search results with their
// paging, and the chosen mod with its dependencies. It lives in the panel so that a tab switch
// keeps it.
import { useCallback, useEffect, useRef, useState } from 'react';
import { getModDependencies, searchModrinthMods } from '@/services/mods';
import { useToast } from '@/toast/ToastProvider';
import type { ModDependencyInfo, ModSearchResult, Profile } from '@/bridge/commandMap.generated';

export const PAGE_SIZE = 20;
const SEARCH_QUIET_MS = 600;

export function useModSearch(profile: Profile, loader: string, active: boolean) {
  const { showToast } = useToast();
  const [query, setQuery] = useState('');
  const [results, setResults] = useState<ModSearchResult[]>([]);
  const [popular, setPopular] = useState<ModSearchResult[]>([]);
  const [searchOffset, setSearchOffset] = useState(0);
  const [popularOffset, setPopularOffset] = useState(0);
  const [hasMore, setHasMore] = useState(true);
  const [searching, setSearching] = useState(false);
  // How the search of the typed text stands: typed and not yet answered, answered, or failed.
  const [outcome, setOutcome] = useState<'pending' | 'done' | 'failed'>('done');
  const [loadingMore, setLoadingMore] = useState(false);
  const [popularLoaded, setPopularLoaded] = useState(false);
  const [chosen, setChosen] = useState<ModSearchResult | null>(null);
  const [deps, setDeps] = useState<ModDependencyInfo[]>([]);
  const [loadingDeps, setLoadingDeps] = useState(false);
  const searchField = useRef<HTMLInputElement>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // Loads in flight, read by handlers that must not start a second one.
  const busy = useRef({ search: false, popular: false, more: false });

  // One page of the catalogue under its list's own first-page flag: a first page is skipped
  // while one of its list runs, a further page while any page of that list runs.
  const loadPage = async (
    first: 'popular' | 'search',
    text: string,
    offset: number,
    onPage: (page: ModSearchResult[]) => void,
    onFail: (e: unknown) => void,
  ) => {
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
    if (!active) return;
    void loadPopular(0);
    const focus = setTimeout(() => searchField.current?.focus(), 100);
    return () => clearTimeout(focus);
  }, [active, loadPopular]);

  const search = async (text: string, offset: number) => {
    if (!text.trim()) {
      setResults([]);
      setSearchOffset(0);
      setOutcome('done');
      return;
    }
    await loadPage(
      'search',
      text,
      offset,
      (page) => {
        setResults((list) => (offset === 0 ? page : [...list, ...page]));
        setSearchOffset(offset + PAGE_SIZE);
        if (offset === 0) setOutcome('done');
      },
      (e) => {
        console.error('Failed to search mods:', e);
        showToast('Failed to search mods', 'error');
        if (offset === 0) {
          setResults([]);
          setOutcome('failed');
        }
      },
    );
  };

  useEffect(() => () => clearTimeout(timer.current), []);

  const onType = (text: string) => {
    setQuery(text);
    clearTimeout(timer.current);
    setOutcome('pending');
    if (busy.current.search) return;
    timer.current = setTimeout(() => void search(text, 0), SEARCH_QUIET_MS);
  };

  const onKey = (e: React.KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      clearTimeout(timer.current);
      if (busy.current.search) return;
      setOutcome('pending');
      void search(query, 0);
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

  const unchoose = () => setChosen(null);

  return {
    query,
    rows,
    searchingText,
    searching,
    outcome,
    loadingMore,
    hasMore,
    searchField,
    onType,
    onKey,
    onScroll,
    chosen,
    deps,
    loadingDeps,
    choose,
    unchoose,
  };
}

export type ModSearch = ReturnType<typeof useModSearch>;

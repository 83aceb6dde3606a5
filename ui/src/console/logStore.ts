import { getGameLog } from '@/services/logs';
import { logger } from '@/lib/logger';
import { create } from '@/stores/store';
import { parseLogLine, type LogEntry, type LogGap } from './logLine';

export const POLL_MS = 500;

interface LogState {
  entries: LogEntry[];
  isVisible: boolean;
  follow: boolean;
  searchQuery: string;
  levelFilters: ReadonlySet<string>;
  isPolling: boolean;
  filePosition: number;
  fileSize: number;
  truncated: boolean;
  /** Where lines the console never got lie between two entries, in the order they came. */
  gaps: readonly LogGap[];
  _nextIndex: number;

  toggleVisibility(): void;
  show(): void;
  hide(): void;
  setFollow(follow: boolean): void;
  setSearchQuery(query: string): void;
  toggleLevelFilter(level: string): void;
  clearFilters(): void;
  clearEntries(): void;
  startPolling(profileId: string): () => void;
  stopPolling(): void;
}

// Each polling run gets its own number; answers of an older run are dropped.
let run = 0;
let timer: ReturnType<typeof setInterval> | undefined;

export const useLogStore = create<LogState>()((set, get) => ({
  entries: [],
  isVisible: false,
  follow: true,
  searchQuery: '',
  levelFilters: new Set<string>(),
  isPolling: false,
  filePosition: 0,
  fileSize: 0,
  truncated: false,
  gaps: [],
  _nextIndex: 0,

  toggleVisibility: () => set({ isVisible: !get().isVisible }),
  show: () => set({ isVisible: true }),
  hide: () => set({ isVisible: false }),
  setFollow: (follow) => set({ follow }),
  setSearchQuery: (searchQuery) => set({ searchQuery }),
  toggleLevelFilter(level) {
    const next = new Set(get().levelFilters);
    if (next.has(level)) next.delete(level);
    else next.add(level);
    set({ levelFilters: next });
  },
  clearFilters: () => set({ searchQuery: '', levelFilters: new Set<string>() }),
  clearEntries: () => set({ entries: [], gaps: [], filePosition: 0, _nextIndex: 0 }),

  startPolling(profileId) {
    if (timer) clearInterval(timer);
    const mine = ++run;
    let waiting = false;
    set({
      entries: [],
      filePosition: 0,
      fileSize: 0,
      truncated: false,
      gaps: [],
      _nextIndex: 0,
      isPolling: true,
      follow: true,
    });
    let inFlight: Promise<void> = Promise.resolve();
    const tick = () => {
      if (waiting) return inFlight;
      inFlight = read();
      return inFlight;
    };
    const read = async () => {
      waiting = true;
      try {
        const chunk = await getGameLog(profileId, get().filePosition);
        if (mine !== run) return;
        const { entries, gaps, _nextIndex: start } = get();
        if (chunk.lines.length === 0) {
          set({ filePosition: chunk.position, fileSize: chunk.fileSize, truncated: chunk.truncated });
          return;
        }
        // A burst's newest lines are the ones the player opens the console for (a crash right
        // after it): they are kept, behind a mark of what is missing. A truncated answer without
        // a count is a log that started again, which misses lines only when some came before.
        const skipped = chunk.skipped ?? 0;
        const gap = skipped > 0 ? { before: start, skipped } : chunk.truncated && entries.length > 0 ? { before: start, skipped: null } : null;
        const added = chunk.lines.map((l, i) => parseLogLine(l, start + i));
        set({
          entries: entries.concat(added),
          gaps: gap ? [...gaps, gap] : gaps,
          filePosition: chunk.position,
          fileSize: chunk.fileSize,
          truncated: chunk.truncated,
          _nextIndex: start + added.length,
        });
      } catch (e) {
        if (mine === run) logger.error('[LogStore] Poll failed:', e);
      } finally {
        waiting = false;
      }
    };
    timer = setInterval(() => void tick(), POLL_MS);
    const myTimer = timer;
    return () => {
      clearInterval(myTimer);
      if (mine !== run) return;
      if (timer === myTimer) timer = undefined;
      set({ isPolling: false });
      // One last read after the request still waiting: a game that ends between two ticks, or
      // before the first, still leaves its last lines (or why it could not start). A new run
      // started meanwhile drops its answer.
      void inFlight
        .then(() => (mine === run ? tick() : undefined))
        .finally(() => {
          if (mine === run) run++;
        });
    };
  },

  stopPolling() {
    if (timer) clearInterval(timer);
    timer = undefined;
    run++;
    set({ isPolling: false });
  },
}));

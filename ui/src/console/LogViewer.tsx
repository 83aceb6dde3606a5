import { AnimatePresence, motion } from 'motion/react';
import { ArrowDown, Check, Copy, Filter, Search, Trash2, X } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { usePulse } from '@/components/ui/pulse';
import { useTranslation } from '@/i18n/I18nProvider';
import { cn } from '@/lib/utils';
import { useVirtualRows } from '@/lib/virtualRows';
import { useSettingsStore } from '@/stores/settingsStore';
import { LOG_LEVELS, logRows, MAX_SHOWN, rowLooks, shownLines, type LogRow } from './logLine';
import { useLogStore } from './logStore';

interface Props {
  isVisible: boolean;
  profileId?: string;
  isGameRunning: boolean;
}

const ROW_COLOUR: Record<string, string> = {
  FATAL: 'text-red-400',
  ERROR: 'text-red-400',
  WARN: 'text-warning',
  INFO: 'text-blue-300',
  DEBUG: 'text-muted-foreground/60',
  TRACE: 'text-muted-foreground/40',
};

const SWITCH_ON: Record<string, string> = {
  FATAL: 'bg-red-500/20 text-red-400',
  ERROR: 'bg-red-500/10 text-red-400',
  WARN: 'bg-amber-500/10 text-warning',
  INFO: 'bg-blue-500/10 text-blue-300',
  DEBUG: 'bg-cv-dark-600/50 text-muted-foreground',
  TRACE: 'bg-cv-dark-600/30 text-muted-foreground/70',
};

const SWITCH_OFF: Record<string, string> = {
  FATAL: 'text-muted-foreground/40',
  ERROR: 'text-muted-foreground/40',
  WARN: 'text-muted-foreground/40',
  INFO: 'text-muted-foreground/40',
  DEBUG: 'text-muted-foreground/30',
  TRACE: 'text-muted-foreground/25',
};

export const MIN_HEIGHT = 20;
export const MAX_HEIGHT = 80;
const BOTTOM_SLACK_PX = 30;
// A line's height in the log area before it is drawn (one line of 0.75rem text).
const LINE_PX = 16;

export function clampHeight(pct: number): number {
  return Math.min(MAX_HEIGHT, Math.max(MIN_HEIGHT, pct));
}

export function LogViewer({ isVisible, profileId, isGameRunning }: Props) {
  const entries = useLogStore((s) => s.entries);
  const follow = useLogStore((s) => s.follow);
  const searchQuery = useLogStore((s) => s.searchQuery);
  const levelFilters = useLogStore((s) => s.levelFilters);
  const isPolling = useLogStore((s) => s.isPolling);
  const truncated = useLogStore((s) => s.truncated);
  const gaps = useLogStore((s) => s.gaps);
  const { t, language } = useTranslation();
  const ops = useLogStore.getState();
  const settings = useSettingsStore((s) => s.settings);
  const saveSettings = useSettingsStore((s) => s.saveSettings);

  const [height, setHeight] = useState(40);
  const [dragging, setDragging] = useState(false);
  const [copied, setCopied] = useState(false);
  const areaRef = useRef<HTMLDivElement>(null);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(copiedTimer.current), []);

  const { lines, matchCount } = useMemo(() => shownLines(entries, levelFilters, searchQuery), [entries, levelFilters, searchQuery]);
  const looks = useMemo(() => rowLooks(lines), [lines]);
  const from = entries.length > MAX_SHOWN ? entries[entries.length - MAX_SHOWN].index : 0;
  const rows = useMemo(() => logRows(lines, looks, gaps, from), [lines, looks, gaps, from]);
  // Only the rows near the view are drawn: a busy game's 5,000 lines would be laid out again
  // at every answer.
  const keyOf = useCallback((i: number) => rows[i].key, [rows]);
  const list = useVirtualRows({ count: rows.length, keyOf, estimate: LINE_PX });

  useEffect(() => {
    if (!isGameRunning || !profileId) return;
    return useLogStore.getState().startPolling(profileId);
  }, [isGameRunning, profileId]);

  const scrollToEnd = () => {
    const el = areaRef.current;
    if (el) el.scrollTop = el.scrollHeight;
  };

  // Also when drawn rows turn out taller than guessed.
  useLayoutEffect(() => {
    if (useLogStore.getState().follow) scrollToEnd();
  }, [entries.length, list.total]);

  useEffect(() => {
    if (!isVisible || lines.length === 0) return;
    useLogStore.getState().setFollow(true);
    const f = requestAnimationFrame(scrollToEnd);
    return () => cancelAnimationFrame(f);
    // Only when the panel opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [isVisible]);

  useEffect(() => {
    if (!isVisible) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') useLogStore.getState().hide();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [isVisible]);

  const onScroll = () => {
    const el = areaRef.current;
    if (!el) return;
    const atBottom = el.scrollHeight - el.scrollTop - el.clientHeight < BOTTOM_SLACK_PX;
    const s = useLogStore.getState();
    if (atBottom && !s.follow) s.setFollow(true);
    else if (!atBottom && s.follow) s.setFollow(false);
  };

  const onWheel = (e: React.WheelEvent) => {
    if (e.deltaY < 0 && useLogStore.getState().follow) useLogStore.getState().setFollow(false);
  };

  const startDrag = (e: React.PointerEvent) => {
    e.preventDefault();
    const startY = e.clientY;
    const startHeight = height;
    setDragging(true);
    const move = (ev: PointerEvent) => {
      setHeight(clampHeight(startHeight + ((startY - ev.clientY) / window.innerHeight) * 100));
    };
    const up = () => {
      setDragging(false);
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  const copyAll = () => {
    const text = useLogStore
      .getState()
      .entries.map((e) => e.raw)
      .join('\n');
    navigator.clipboard
      ?.writeText(text)
      .then(() => {
        setCopied(true);
        clearTimeout(copiedTimer.current);
        copiedTimer.current = setTimeout(() => setCopied(false), 2000);
      })
      .catch(() => {});
  };

  const autoOpen = !!settings?.autoOpenConsole;
  const setAutoOpen = (on: boolean) => {
    if (!settings) return;
    void saveSettings({ ...settings, autoOpenConsole: on });
  };

  // Lines that a filter kept from earlier hides are not lines still to come.
  const emptyText =
    entries.length > 0
      ? 'No log lines match the filter'
      : isGameRunning || isPolling
        ? 'Waiting for log output...'
        : 'Select a profile and launch Minecraft to see logs';

  return (
    <>
      {dragging && <div className="fixed inset-0 z-[9998] cursor-ns-resize" />}
      <AnimatePresence>
        {isVisible && (
          <motion.section
            aria-label="Game console"
            data-testid="log-viewer"
            initial={{ y: '100%' }}
            animate={{ y: 0 }}
            exit={{ y: '100%' }}
            transition={{ duration: 0.25, ease: 'easeOut' }}
            style={{ height: `${height}vh` }}
            className={cn(
              'fixed inset-x-0 bottom-0 z-[99] flex flex-col border-t bg-cv-dark-800/98 shadow-[0_-8px_30px_rgb(0_0_0/50%)] backdrop-blur',
              !dragging && 'transition-[height] duration-200',
            )}
          >
            <div
              onPointerDown={startDrag}
              className="absolute -top-1.5 left-0 right-0 flex h-3 cursor-ns-resize items-center justify-center"
              data-testid="log-resize"
            >
              <div className="h-1 w-12 rounded-full bg-border" />
            </div>

            {truncated && entries.length > 0 && (
              <div className="bg-amber-500/10 py-1 text-center text-xs text-amber-400">Log file truncated — showing the most recent entries</div>
            )}

            <div className="flex items-center gap-2 px-4 pb-2 pt-3">
              <button
                type="button"
                title={follow ? 'Auto-scroll enabled' : 'Auto-scroll paused'}
                onClick={() => ops.setFollow(!follow)}
                className={cn('rounded-md border px-2 py-1 text-xs', follow ? 'border-cv-orange/30 bg-cv-orange/10 text-cv-orange' : 'text-muted-foreground')}
              >
                {follow ? 'Following' : 'Follow'}
              </button>
              <label
                title="Automatically open when game launches"
                className={cn('flex items-center gap-1.5 rounded-md border px-2 py-1 text-xs', !autoOpen && 'opacity-60')}
              >
                <input type="checkbox" checked={autoOpen} onChange={(e) => setAutoOpen(e.target.checked)} className="accent-cv-orange" />
                Auto-open
              </label>
              <div className="relative flex flex-1 items-center">
                <Search className="pointer-events-none absolute left-2 size-3.5 text-muted-foreground" />
                <input
                  value={searchQuery}
                  onChange={(e) => ops.setSearchQuery(e.target.value)}
                  placeholder="Filter logs..."
                  className="h-7 w-full rounded-md border bg-cv-dark-700 pl-7 pr-20 font-mono text-xs"
                />
                {searchQuery && (
                  <div className="absolute right-2 flex items-center gap-1.5 text-xs text-muted-foreground">
                    <span data-testid="log-counter">
                      {lines.length}/{matchCount}
                    </span>
                    <button type="button" aria-label="Clear filter" onClick={() => ops.setSearchQuery('')}>
                      <X className="size-3.5" />
                    </button>
                  </div>
                )}
              </div>
              <button
                type="button"
                title="Copy all logs"
                aria-label="Copy all logs"
                disabled={entries.length === 0}
                onClick={copyAll}
                className="rounded-md p-1.5 text-muted-foreground hover:bg-cv-dark-600 hover:text-white disabled:opacity-40"
              >
                {copied ? <Check className="size-4 text-green-500" /> : <Copy className="size-4" />}
              </button>
              <button
                type="button"
                title="Clear logs"
                aria-label="Clear logs"
                disabled={entries.length === 0}
                onClick={() => {
                  ops.clearEntries();
                  ops.clearFilters();
                }}
                className="rounded-md p-1.5 text-muted-foreground hover:bg-cv-dark-600 hover:text-white disabled:opacity-40"
              >
                <Trash2 className="size-4" />
              </button>
              <button
                type="button"
                title="Close panel (Esc)"
                aria-label="Close panel (Esc)"
                onClick={ops.hide}
                className="rounded-md p-1.5 text-muted-foreground hover:bg-cv-dark-600 hover:text-white"
              >
                <X className="size-4" />
              </button>
            </div>

            <div className="flex items-center gap-1.5 px-4 pb-2">
              <Filter className="size-3.5 text-muted-foreground" />
              {LOG_LEVELS.map((l) => {
                const hidden = levelFilters.has(l);
                return (
                  <button
                    key={l}
                    type="button"
                    aria-pressed={!hidden}
                    onClick={() => ops.toggleLevelFilter(l)}
                    className={cn(
                      'rounded px-2 py-0.5 text-[0.65rem] font-semibold',
                      hidden ? cn('border border-border/40 bg-transparent', SWITCH_OFF[l]) : SWITCH_ON[l],
                    )}
                  >
                    {l}
                  </button>
                );
              })}
            </div>

            <div
              ref={areaRef}
              onScroll={onScroll}
              onWheel={onWheel}
              data-testid="log-area"
              // The player scrolls the log with the keyboard too.
              tabIndex={0}
              role="region"
              aria-label="Game log"
              className="relative flex-1 overflow-y-auto bg-cv-dark-900/50 py-1 font-mono text-xs select-text"
            >
              {lines.length === 0 ? (
                <EmptyText text={emptyText} />
              ) : (
                <div ref={list.listRef} className="relative" style={{ height: list.total }}>
                  {list.rows.map(({ index, key, top }) => (
                    <Row
                      key={key}
                      row={rows[index]}
                      top={top}
                      measureRef={list.measureRef}
                      skippedText={(n) => (n === null ? t('console.someLinesSkipped') : t('console.linesSkipped', { count: n.toLocaleString(language) }))}
                    />
                  ))}
                </div>
              )}
            </div>

            {!follow && lines.length > 0 && (
              <button
                type="button"
                title="Scroll to bottom"
                aria-label="Scroll to bottom"
                onClick={() => {
                  scrollToEnd();
                  ops.setFollow(true);
                }}
                className="absolute bottom-4 right-6 flex size-8 items-center justify-center rounded-full bg-cv-orange text-black shadow-lg"
              >
                <ArrowDown className="size-4" />
              </button>
            )}
          </motion.section>
        )}
      </AnimatePresence>
    </>
  );
}

function Row({
  row,
  top,
  measureRef,
  skippedText,
}: {
  row: LogRow;
  top: number;
  measureRef: React.RefCallback<HTMLElement>;
  skippedText(n: number | null): string;
}) {
  if (row.kind === 'gap') {
    return (
      <div
        ref={measureRef}
        data-row-key={row.key}
        data-testid="log-gap"
        style={{ top }}
        className="absolute inset-x-0 border-y border-amber-500/30 bg-amber-500/10 px-4 py-0.5 text-center text-amber-400"
      >
        {skippedText(row.skipped)}
      </div>
    );
  }
  return (
    <div
      ref={measureRef}
      data-row-key={row.key}
      style={{ top }}
      className={cn(
        'absolute inset-x-0 break-all pr-4 hover:bg-cv-dark-600/40',
        row.look.continuation ? 'pl-12' : 'pl-4',
        ROW_COLOUR[row.look.level] ?? ROW_COLOUR.INFO,
      )}
    >
      {row.entry.raw}
    </div>
  );
}

function EmptyText({ text }: { text: string }) {
  const ref = usePulse<HTMLDivElement>();
  return (
    <div ref={ref} className="flex h-full items-center justify-center text-muted-foreground">
      {text}
    </div>
  );
}

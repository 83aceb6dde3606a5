export const LOG_LEVELS = ['FATAL', 'ERROR', 'WARN', 'INFO', 'DEBUG', 'TRACE'] as const;
export type LogLevel = (typeof LOG_LEVELS)[number];

export interface LogEntry {
  index: number;
  raw: string;
  /** One of LOG_LEVELS, or the bracketed word of a game-format line that names another level. */
  level: string;
  timestamp: string;
  thread: string;
  source: string;
  message: string;
}

const GAME_LINE = /^\[(\d{2}:\d{2}:\d{2})\]\s+\[([^/\]]+)\/(\w+)\](?:\s+\[([^\]]+)\])?:\s+(.*)$/;

export function detectLogLevel(line: string): LogLevel {
  const upper = line.toUpperCase();
  return LOG_LEVELS.find((l) => upper.includes(l)) ?? 'INFO';
}

export function parseLogLine(raw: string, index: number): LogEntry {
  const m = GAME_LINE.exec(raw);
  if (m) {
    return {
      index,
      raw,
      timestamp: m[1],
      thread: m[2],
      level: m[3].toUpperCase(),
      source: m[4] ?? '',
      message: m[5],
    };
  }
  return { index, raw, level: detectLogLevel(raw), timestamp: '', thread: '', source: '', message: raw };
}

export const MAX_SHOWN = 5000;

export interface ShownLines {
  lines: LogEntry[];
  /** Entries among the last MAX_SHOWN whose text contains the query, whatever their level. */
  matchCount: number;
}

export function shownLines(entries: readonly LogEntry[], hidden: ReadonlySet<string>, query: string): ShownLines {
  const recent = entries.length > MAX_SHOWN ? entries.slice(entries.length - MAX_SHOWN) : entries;
  const q = query.trim().toLowerCase();
  let lines = recent.filter((e) => !hidden.has(e.level));
  let matchCount = recent.length;
  if (q) {
    lines = lines.filter((e) => e.raw.toLowerCase().includes(q));
    matchCount = recent.filter((e) => e.raw.toLowerCase().includes(q)).length;
  }
  return { lines, matchCount };
}

export interface RowLook {
  level: string;
  continuation: boolean;
}

/** A line that does not begin with "[" continues the line above it and takes its colour. */
export function rowLooks(lines: readonly LogEntry[]): RowLook[] {
  let current = 'INFO';
  return lines.map((e) => {
    if (e.raw.startsWith('[')) {
      current = e.level;
      return { level: e.level, continuation: false };
    }
    return { level: current, continuation: true };
  });
}

/** Lines that never reached the console, before the entry with index `before`. */
export interface LogGap {
  before: number;
  /** How many, when the answer said. */
  skipped: number | null;
}

export type LogRow = { kind: 'line'; key: string; entry: LogEntry; look: RowLook } | { kind: 'gap'; key: string; skipped: number | null };

/**
 * The log area's rows: the shown lines, and before the first shown line after each gap (the
 * area's end when none follows) a mark of the lines skipped there; marks that meet add up.
 * Gaps before the entry with index `from`, the oldest one considered, are not shown.
 */
export function logRows(lines: readonly LogEntry[], looks: readonly RowLook[], gaps: readonly LogGap[], from: number): LogRow[] {
  const rows: LogRow[] = [];
  let g = 0;
  while (g < gaps.length && gaps[g].before < from) g++;
  const mark = (upTo: number) => {
    let skipped: number | null = 0;
    let at = -1;
    for (; g < gaps.length && gaps[g].before <= upTo; g++) {
      at = gaps[g].before;
      const n = gaps[g].skipped;
      skipped = skipped === null || n === null ? null : skipped + n;
    }
    if (at >= 0) rows.push({ kind: 'gap', key: `gap-${at}`, skipped });
  };
  lines.forEach((entry, i) => {
    mark(entry.index);
    rows.push({ kind: 'line', key: `line-${entry.index}`, entry, look: looks[i] });
  });
  mark(Infinity);
  return rows;
}

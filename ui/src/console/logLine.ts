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

import { writeLogLine } from '@/services/app';

export const LogLevel = { trace: 1, debug: 2, info: 3, warn: 4, error: 5 } as const;
export type LogLevelName = keyof typeof LogLevel;

function formatValue(v: unknown): string {
  if (v === null) return 'null';
  if (v === undefined) return 'undefined';
  if (typeof v === 'object') {
    try {
      const json = JSON.stringify(v);
      if (json !== undefined) return json;
    } catch {
      // Cycles and the like: fall back to the plain text below.
    }
  }
  return String(v);
}

export function formatLogArgs(message: string, values: readonly unknown[]): string {
  if (values.length === 0) return message;
  return `${message} ${values.map(formatValue).join(' ')}`;
}

function callerLocation(): string | undefined {
  const stack = new Error().stack?.split('\n');
  // [0] "Error", [1] this function, [2] write, [3] the level function, [4] the caller.
  const line = stack?.[4]?.trim();
  return line ? line.replace(/^at\s+/, '') : undefined;
}

function write(level: LogLevelName, message: string, values: unknown[]): void {
  const text = formatLogArgs(message, values);
  const location = callerLocation();
  writeLogLine(LogLevel[level], text, location).catch(() => {});
}

/** Lines for the launcher's log; it neither waits for the shell nor reports its failures. */
export const logger = {
  trace: (message: string, ...values: unknown[]) => write('trace', message, values),
  debug: (message: string, ...values: unknown[]) => write('debug', message, values),
  info: (message: string, ...values: unknown[]) => write('info', message, values),
  warn: (message: string, ...values: unknown[]) => write('warn', message, values),
  error: (message: string, ...values: unknown[]) => write('error', message, values),
};

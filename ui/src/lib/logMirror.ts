import { onLogRecord } from '@/services/app';
import type { LogRecord } from '@/bridge/commandMap.generated';
import type { Unlisten } from '@/services/events';

// Terminal colour codes in backend lines.
const ANSI = /\u001b\[[0-9;?]*[ -/]*[@-~]/g;

export function mirrorRecord(record: LogRecord, out: Pick<Console, 'log' | 'debug' | 'info' | 'warn' | 'error'> = console): void {
  const text = String(record.message).replace(ANSI, '');
  switch (record.level) {
    case 1:
      out.log(text);
      break;
    case 2:
      out.debug(text);
      break;
    case 3:
      out.info(text);
      break;
    case 4:
      out.warn(text);
      break;
    case 5:
      out.error(text);
      break;
    default:
      throw new Error(`unknown log level ${record.level}`);
  }
}

/** Copies every backend log record into the web view's console. */
export function attachLogMirror(): Unlisten {
  return onLogRecord((record) => mirrorRecord(record));
}

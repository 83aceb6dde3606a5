import type { CommandName } from './commands';

/** What the backend answers to every call. */
export type Answer = { ok: true; value: unknown } | { ok: false; error: unknown };

/** Receives one backend event: its name and its JSON payload. */
export type EventSink = (event: string, payload: unknown) => void;

/**
 * One way of reaching the backend. A transport carries calls and events; it knows nothing of
 * listeners or of what an answer means.
 */
export interface Transport {
  call(cmd: CommandName, args: Record<string, unknown>): Promise<Answer>;
  /** Starts delivering events to the sink; called once, before the first listen call. */
  connectEvents(sink: EventSink): void;
}

export function parseAnswer(text: unknown): Answer {
  const value: unknown = typeof text === 'string' ? JSON.parse(text) : text;
  if (value && typeof value === 'object' && 'ok' in value) {
    const a = value as { ok: unknown; value?: unknown; error?: unknown };
    if (a.ok === true) return { ok: true, value: a.value ?? null };
    if (a.ok === false) return { ok: false, error: a.error ?? 'unknown error' };
  }
  throw new Error('malformed bridge answer');
}

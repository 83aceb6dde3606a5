import { parseAnswer, type Answer, type EventSink, type Transport } from './transport';

export const TOKEN_KEY = 'corvalith-ipc-token';

/** The token from the start address, kept for reloads on other routes. */
export function loopbackToken(): string {
  const fromUrl = new URLSearchParams(window.location.search).get('token');
  if (fromUrl) {
    sessionStorage.setItem(TOKEN_KEY, fromUrl);
    return fromUrl;
  }
  return sessionStorage.getItem(TOKEN_KEY) ?? '';
}

export interface LoopbackOptions {
  /** Origin of the loopback server; empty means the page's own origin. */
  base?: string;
  token: string;
  /** Pause before the event stream is opened again after it broke. */
  reconnectMs?: number;
  /** This caller's id: the answers of its calls that wait come on its own event stream. */
  client?: string;
}

function newClientId(): string {
  const bytes = new Uint8Array(12);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

/**
 * Calls as HTTP POSTs and events as a server-sent-events stream, for tests and the browser. A
 * call that does not answer at once is answered 202 with a number; its answer comes on the
 * event stream, which is opened then if it is not open yet.
 */
export function loopbackTransport({ base = '', token, reconnectMs = 1000, client = newClientId() }: LoopbackOptions): Transport {
  const waiting = new Map<number, (answer: Answer) => void>();
  // Answers that came on the stream before their call's 202 was read.
  const early = new Map<number, Answer>();
  let sink: EventSink | null = null;
  let streaming = false;

  const onAnswer = (id: number, result: unknown) => {
    let answer: Answer;
    try {
      answer = parseAnswer(result);
    } catch {
      answer = { ok: false, error: 'malformed bridge answer' };
    }
    const resolve = waiting.get(id);
    if (resolve) {
      waiting.delete(id);
      resolve(answer);
    } else {
      early.set(id, answer);
    }
  };
  const stream = () => {
    if (streaming) return;
    streaming = true;
    const url = `${base}/__events?token=${encodeURIComponent(token)}&client=${encodeURIComponent(client)}`;
    void streamEvents(url, { event: (e, p) => sink?.(e, p), answer: onAnswer }, reconnectMs);
  };

  return {
    async call(cmd, args) {
      const res = await fetch(`${base}/__ipc/${encodeURIComponent(cmd)}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Corvalith-Token': token, 'X-Corvalith-Client': client },
        body: JSON.stringify(args),
      });
      if (res.status === 403) throw new Error('The loopback bridge refused the token');
      if (res.status === 202) {
        const { pending } = (await res.json()) as { pending: number };
        stream();
        const came = early.get(pending);
        if (came) {
          early.delete(pending);
          return came;
        }
        return new Promise<Answer>((resolve) => waiting.set(pending, resolve));
      }
      if (!res.ok) throw new Error(`The loopback bridge answered HTTP ${res.status}`);
      return parseAnswer(await res.text());
    },
    connectEvents(s) {
      sink = s;
      stream();
    },
  };
}

export interface StreamHandlers {
  event: EventSink;
  answer(id: number, result: unknown): void;
}

// Read with fetch rather than EventSource so that the same code runs in every engine we test in.
// Each stream says which numbered answer it read last ("0" before any): the server then numbers
// its answers and, when a stream broke, writes again those that came after.
async function streamEvents(url: string, handlers: StreamHandlers, reconnectMs: number): Promise<void> {
  let lastId = '0';
  for (;;) {
    try {
      const res = await fetch(url, { headers: { Accept: 'text/event-stream', 'Last-Event-ID': lastId } });
      if (res.status === 403 || !res.body) return;
      const reader = res.body.pipeThrough(new TextDecoderStream()).getReader();
      let buffer = '';
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        buffer += value;
        let cut: number;
        while ((cut = buffer.search(/\r?\n\r?\n/)) >= 0) {
          const block = buffer.slice(0, cut);
          buffer = buffer.slice(cut).replace(/^\r?\n\r?\n/, '');
          deliverBlock(block, handlers);
          lastId = blockId(block) ?? lastId;
        }
      }
    } catch {
      // The stream broke; open it again below.
    }
    await new Promise((r) => setTimeout(r, reconnectMs));
  }
}

/** The number a block carries in its `id:` line, if any. */
export function blockId(block: string): string | null {
  const line = block.split(/\r?\n/).find((l) => l.startsWith('id:'));
  return line === undefined ? null : line.slice(3).replace(/^ /, '');
}

/** One block of the stream: an event for the sink, or the answer of a call that waited. */
export function deliverBlock(block: string, handlers: StreamHandlers | EventSink): void {
  const { event, answer } = typeof handlers === 'function' ? { event: handlers, answer: undefined } : handlers;
  const data = block
    .split(/\r?\n/)
    .filter((l) => l.startsWith('data:'))
    .map((l) => l.slice(5).replace(/^ /, ''))
    .join('\n');
  if (!data) return;
  try {
    const msg = JSON.parse(data) as { event?: unknown; payload?: unknown; answer?: unknown; result?: unknown };
    if (typeof msg.event === 'string') event(msg.event, msg.payload ?? null);
    else if (typeof msg.answer === 'number' && answer) answer(msg.answer, msg.result);
  } catch {
    // A line we cannot read carries nothing for us.
  }
}

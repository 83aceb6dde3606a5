import { parseAnswer, type EventSink, type Transport } from './transport';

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
}

/** Calls as HTTP POSTs and events as a server-sent-events stream, for tests and the browser. */
export function loopbackTransport({ base = '', token, reconnectMs = 1000 }: LoopbackOptions): Transport {
  return {
    async call(cmd, args) {
      const res = await fetch(`${base}/__ipc/${encodeURIComponent(cmd)}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Corvalith-Token': token },
        body: JSON.stringify(args),
      });
      if (res.status === 403) throw new Error('The loopback bridge refused the token');
      if (!res.ok) throw new Error(`The loopback bridge answered HTTP ${res.status}`);
      return parseAnswer(await res.text());
    },
    connectEvents(sink) {
      void streamEvents(`${base}/__events?token=${encodeURIComponent(token)}`, sink, reconnectMs);
    },
  };
}

// Read with fetch rather than EventSource so that the same code runs in every engine we test in.
async function streamEvents(url: string, sink: EventSink, reconnectMs: number): Promise<void> {
  for (;;) {
    try {
      const res = await fetch(url, { headers: { Accept: 'text/event-stream' } });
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
          deliverBlock(block, sink);
        }
      }
    } catch {
      // The stream broke; open it again below.
    }
    await new Promise((r) => setTimeout(r, reconnectMs));
  }
}

export function deliverBlock(block: string, sink: EventSink): void {
  const data = block
    .split(/\r?\n/)
    .filter((l) => l.startsWith('data:'))
    .map((l) => l.slice(5).replace(/^ /, ''))
    .join('\n');
  if (!data) return;
  try {
    const msg = JSON.parse(data) as { event?: unknown; payload?: unknown };
    if (typeof msg.event === 'string') sink(msg.event, msg.payload ?? null);
  } catch {
    // A line we cannot read carries nothing for us.
  }
}

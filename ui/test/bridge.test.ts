import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { createBridge, installBridge, invoke } from '@/bridge/bridge';
import { deliverBlock, loopbackToken, loopbackTransport, TOKEN_KEY } from '@/bridge/loopback';
import { nativeTransport } from '@/bridge/native';
import { flush } from './fakeBridge';
import { WAIT } from './limits';

describe('native transport', () => {
  function fakeWindowHandler(answer: (msg: { cmd: string; args: unknown }) => unknown) {
    const sent: { cmd: string; args: unknown }[] = [];
    return {
      sent,
      handler: {
        postMessage: async (text: string) => {
          const msg = JSON.parse(text);
          sent.push(msg);
          return JSON.stringify(answer(msg));
        },
      },
    };
  }

  it('sends the call as JSON text and unwraps the answer', async () => {
    const w = fakeWindowHandler((m) =>
      m.cmd === 'get_profiles' ? { ok: true, value: [{ id: 'A' }] } : { ok: false, error: 'Command nope not found' },
    );
    const b = createBridge(nativeTransport(w.handler));
    expect(await b.invoke('get_profiles')).toEqual([{ id: 'A' }]);
    await expect(b.invoke('delete_profile', { id: 'A' })).rejects.toBe('Command nope not found');
    expect(w.sent).toEqual([
      { cmd: 'get_profiles', args: {} },
      { cmd: 'delete_profile', args: { id: 'A' } },
    ]);
  });

  it('answers a value-less command with null', async () => {
    const b = createBridge(nativeTransport(fakeWindowHandler(() => ({ ok: true })).handler));
    expect(await b.invoke('kill_game')).toBeNull();
  });

  it('registers interest once per event and delivers through the page hook', async () => {
    const w = fakeWindowHandler(() => ({ ok: true, value: null }));
    const b = createBridge(nativeTransport(w.handler));
    const seen: unknown[] = [];
    window.__CORVALITH_EVENT__!('download-progress', { percentage: 1 });
    const stop1 = await b.listen('download-progress', (e) => seen.push(['one', e.payload]));
    const stop2 = await b.listen('download-progress', (e) => seen.push(['two', e.payload]));
    window.__CORVALITH_EVENT__!('download-progress', { percentage: 50 });
    window.__CORVALITH_EVENT__!('java-setup-progress', { percentage: 9 });
    stop1();
    stop1();
    window.__CORVALITH_EVENT__!('download-progress', { percentage: 60 });
    stop2();
    await flush();
    expect(seen).toEqual([
      ['one', { percentage: 50 }],
      ['two', { percentage: 50 }],
      ['two', { percentage: 60 }],
    ]);
    expect(w.sent.map((m) => [m.cmd, m.args])).toEqual([
      ['plugin:event|listen', { event: 'download-progress' }],
      ['plugin:event|unlisten', { event: 'download-progress' }],
    ]);
  });

  it('drops the local listener when the shell refuses to listen', async () => {
    const b = createBridge(nativeTransport(fakeWindowHandler(() => ({ ok: false, error: 'not allowed' })).handler));
    const h = vi.fn();
    await expect(b.listen('log://log', h)).rejects.toBe('not allowed');
    window.__CORVALITH_EVENT__!('log://log', { level: 3, message: 'x' });
    expect(h).not.toHaveBeenCalled();
  });
});

describe('transport choice', () => {
  it('takes the window’s handler when there is one', async () => {
    const postMessage = vi.fn(async () => JSON.stringify({ ok: true, value: 'native' }));
    window.webkit = { messageHandlers: { corvalith: { postMessage } } };
    try {
      installBridge(undefined);
      expect(await invoke('plugin:app|version')).toBe('native');
      expect(postMessage).toHaveBeenCalledWith(JSON.stringify({ cmd: 'plugin:app|version', args: {} }));
    } finally {
      delete window.webkit;
      installBridge(undefined);
    }
  });
});

describe('loopback transport', () => {
  const TOKEN = 'secret-token';
  let server: Server;
  let base: string;
  const streams = new Set<ServerResponse>();
  const received: { cmd: string; body: unknown }[] = [];
  // Streams by their caller's id, and the calls that wait.
  const streamOf = new Map<string, ServerResponse>();
  // The Last-Event-ID each stream of a caller was opened with.
  const lastSeenOf = new Map<string, string[]>();
  const pendingAnswers: { client: string; id: number }[] = [];
  let nextPending = 7;

  beforeAll(async () => {
    server = createServer((req: IncomingMessage, res: ServerResponse) => {
      const url = new URL(req.url ?? '/', 'http://x');
      if (url.pathname === '/__events') {
        if (url.searchParams.get('token') !== TOKEN) return void res.writeHead(403).end();
        res.writeHead(200, { 'Content-Type': 'text/event-stream' });
        res.write(': hello\n\n');
        streams.add(res);
        const client = url.searchParams.get('client') ?? '';
        streamOf.set(client, res);
        lastSeenOf.set(client, [...(lastSeenOf.get(client) ?? []), String(req.headers['last-event-id'])]);
        req.on('close', () => streams.delete(res));
        return;
      }
      if (!url.pathname.startsWith('/__ipc/')) return void res.writeHead(404).end();
      if (req.headers['x-corvalith-token'] !== TOKEN) return void res.writeHead(403).end();
      const cmd = decodeURIComponent(url.pathname.slice('/__ipc/'.length));
      let body = '';
      req.on('data', (c) => (body += c));
      req.on('end', () => {
        received.push({ cmd, body: JSON.parse(body) });
        if (cmd === 'setup_bundled_java') {
          // A call that waits: answered 202, its answer later on the caller's own stream.
          const client = String(req.headers['x-corvalith-client'] ?? '');
          const id = nextPending++;
          res.writeHead(202, { 'Content-Type': 'application/json' }).end(JSON.stringify({ pending: id }));
          pendingAnswers.push({ client, id });
          return;
        }
        const answer = cmd === 'get_total_memory_mb' ? { ok: true, value: 16384 } : cmd.startsWith('plugin:event|') ? { ok: true, value: null } : { ok: false, error: `Command ${cmd} not found` };
        res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(answer));
      });
    });
    await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  });
  afterAll(async () => {
    for (const s of streams) s.destroy();
    await new Promise((r) => server.close(r));
  });

  it('posts calls with the token and reads the answer', async () => {
    const b = createBridge(loopbackTransport({ base, token: TOKEN }));
    expect(await b.invoke('get_total_memory_mb')).toBe(16384);
    await expect(b.invoke('plugin:shell|open', { path: 'x' })).rejects.toBe('Command plugin:shell|open not found');
    expect(received.at(-1)).toEqual({ cmd: 'plugin:shell|open', body: { path: 'x' } });
  });

  it('fails with a clear text when the token is refused', async () => {
    const b = createBridge(loopbackTransport({ base, token: 'wrong' }));
    await expect(b.invoke('get_total_memory_mb')).rejects.toThrow('refused the token');
  });

  it('delivers server-sent events to listeners', async () => {
    const b = createBridge(loopbackTransport({ base, token: TOKEN, reconnectMs: 50 }));
    const got: unknown[] = [];
    await b.listen('log://log', (e) => got.push(e.payload));
    await vi.waitFor(() => expect(streams.size).toBeGreaterThan(0), WAIT);
    for (const s of streams) {
      s.write(`data: ${JSON.stringify({ event: 'log://log', payload: { level: 3, message: 'one' } })}\n\n`);
      s.write(`data: ${JSON.stringify({ event: 'other', payload: 1 })}\n\ndata: ${JSON.stringify({ event: 'log://log', payload: { level: 4, message: 'two' } })}`);
      s.write('\n\n');
    }
    await vi.waitFor(() => expect(got).toHaveLength(2), WAIT);
    expect(got).toEqual([
      { level: 3, message: 'one' },
      { level: 4, message: 'two' },
    ]);
  });

  it('a call that waits is answered on its own stream, whatever comes first', async () => {
    const b = createBridge(loopbackTransport({ base, token: TOKEN, reconnectMs: 50, client: 'page-1' }));
    const first = b.invoke('setup_bundled_java', { forceRedownload: false });
    const second = b.invoke('setup_bundled_java', { forceRedownload: true });
    await vi.waitFor(() => expect(pendingAnswers).toHaveLength(2), WAIT);
    await vi.waitFor(() => expect(streamOf.has('page-1')).toBe(true), WAIT);
    const [one, two] = pendingAnswers.splice(0);
    expect(one.client).toBe('page-1');
    const stream = streamOf.get('page-1')!;
    // The second's answer first, and an answer of another caller that must be ignored.
    stream.write(`data: ${JSON.stringify({ answer: two.id, result: { ok: false, error: 'Failed to download Java' } })}\n\n`);
    stream.write(`data: ${JSON.stringify({ answer: 999, result: { ok: true, value: 'not ours' } })}\n\n`);
    stream.write(`data: ${JSON.stringify({ answer: one.id, result: { ok: true, value: '/java/bin/java' } })}\n\n`);
    await expect(second).rejects.toBe('Failed to download Java');
    await expect(first).resolves.toBe('/java/bin/java');
  });

  it('a stream opened again says which numbered answer it read last', async () => {
    const b = createBridge(loopbackTransport({ base, token: TOKEN, reconnectMs: 50, client: 'page-2' }));
    const call = b.invoke('setup_bundled_java', { forceRedownload: false });
    await vi.waitFor(() => expect(streamOf.has('page-2')).toBe(true), WAIT);
    const { id } = pendingAnswers.splice(0).find((p) => p.client === 'page-2')!;
    const first = streamOf.get('page-2')!;
    first.write(`id: 41\ndata: ${JSON.stringify({ answer: id, result: { ok: true, value: 'done' } })}\n\n`);
    await expect(call).resolves.toBe('done');
    first.destroy();
    await vi.waitFor(() => expect(lastSeenOf.get('page-2')).toHaveLength(2), WAIT);
    expect(lastSeenOf.get('page-2')).toEqual(['0', '41']);
  });

  it('reads event blocks with multi-line data and ignores comments', () => {
    const sink = vi.fn();
    deliverBlock(': keep-alive', sink);
    deliverBlock('data: {"event":"a",\ndata: "payload":[1]}', sink);
    deliverBlock('data: not json', sink);
    expect(sink.mock.calls).toEqual([['a', [1]]]);
  });

  it('keeps the start address token for reloads on other routes', () => {
    window.history.replaceState(null, '', '/?token=abc');
    expect(loopbackToken()).toBe('abc');
    window.history.replaceState(null, '', '/profiles');
    expect(loopbackToken()).toBe('abc');
    expect(sessionStorage.getItem(TOKEN_KEY)).toBe('abc');
  });
});

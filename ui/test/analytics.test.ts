import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  AnalyticsTracker,
  BUFFER_KEY,
  EVENTS_PATH,
  SESSION_KEY,
  platformOf,
  type TrackerEnv,
  type UsageEvent,
} from '@/analytics/Analytics';
import { resetSessionTracking, startSessionTracking, stopSessionTracking } from '@/analytics/session';
import { flush, installFake, type FakeBridge } from './fakeBridge';

type Sent = { url: string; events: UsageEvent[] };

function env(over: Partial<TrackerEnv> = {}) {
  const sent: Sent[] = [];
  const e: TrackerEnv = {
    userAgent: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit',
    local: localStorage,
    session: sessionStorage,
    appVersion: async () => '2.2.0',
    send: async (url, body) => void sent.push({ url, events: (body as { events: UsageEvent[] }).events }),
    apiBase: 'https://api.test',
    ...over,
  };
  return { env: e, sent };
}

const queueOf = (n: number, t: AnalyticsTracker) => {
  for (let i = 0; i < n; i++) t.track(`e${i}`);
};

describe('usage-event tracker', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    installFake();
  });
  afterEach(() => vi.useRealTimers());

  it('sends at the 20th event once initialised; 19 wait for the timer', async () => {
    const { env: e, sent } = env();
    const t = new AnalyticsTracker(e);
    await t.init();
    queueOf(19, t);
    await flush();
    expect(sent).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(sent.map((s) => s.events.length)).toEqual([19]);
    queueOf(20, t);
    await flush();
    expect(sent.map((s) => s.events.length)).toEqual([19, 20]);
    expect(sent[0].url).toBe(`https://api.test${EVENTS_PATH}`);
  });

  it('sends 120 waiting events as 50, 50 and 20; of 119 the last 19 wait', async () => {
    for (const [n, want] of [
      [120, [50, 50, 20]],
      [119, [50, 50]],
    ] as const) {
      const { env: e, sent } = env();
      const t = new AnalyticsTracker(e);
      queueOf(n, t);
      await t.init();
      await vi.advanceTimersByTimeAsync(30_000);
      expect(sent.map((s) => s.events.length)).toEqual(want);
      expect(t.queue).toHaveLength(n === 119 ? 19 : 0);
      t.destroy();
      localStorage.clear();
    }
  });

  it('fills each event in key order; events before init carry 0.0.0', async () => {
    const { env: e, sent } = env();
    const t = new AnalyticsTracker(e);
    t.setLanguage('de');
    t.track('early', { a: 1 });
    await t.init();
    t.track('late');
    await vi.advanceTimersByTimeAsync(30_000);
    const [early, late] = sent[0].events;
    expect(Object.keys(early)).toEqual(['sessionId', 'eventType', 'appVersion', 'platform', 'language', 'metadata', 'clientTimestamp']);
    expect(early).toMatchObject({ appVersion: '0.0.0', platform: 'linux', language: 'de', metadata: { a: 1 } });
    expect(late.appVersion).toBe('2.2.0');
    expect('metadata' in late).toBe(false);
    expect(late.clientTimestamp).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });

  it('tries a batch four times, then puts it back in order before newer events', async () => {
    let attempts = 0;
    const { env: e } = env({
      send: async () => {
        attempts++;
        throw 'Command post_api is not built yet';
      },
    });
    const t = new AnalyticsTracker(e);
    await t.init();
    queueOf(20, t);
    await flush();
    expect(attempts).toBe(1);
    t.track('newer');
    await vi.advanceTimersByTimeAsync(2_000);
    expect(attempts).toBe(2);
    await vi.advanceTimersByTimeAsync(8_000);
    expect(attempts).toBe(3);
    await vi.advanceTimersByTimeAsync(19_999);
    expect(attempts).toBe(3);
    await vi.advanceTimersByTimeAsync(1);
    expect(attempts).toBe(4);
    expect(t.isFlushing).toBe(false);
    expect(t.queue.map((x) => x.eventType)).toEqual([...Array.from({ length: 20 }, (_, i) => `e${i}`), 'newer']);
  });

  it('at close starts a last batch and keeps the rest for the next start, which sends them first', async () => {
    const { env: e, sent } = env({ send: () => new Promise(() => {}) });
    const t = new AnalyticsTracker(e);
    queueOf(70, t);
    await t.init();
    t.track('app_close');
    t.destroy();
    const kept = JSON.parse(localStorage.getItem(BUFFER_KEY)!) as UsageEvent[];
    expect(kept).toHaveLength(21);
    expect(kept.at(-1)!.eventType).toBe('app_close');

    const next = env();
    const again = new AnalyticsTracker(next.env);
    expect(localStorage.getItem(BUFFER_KEY)).toBeNull();
    again.track('app_launch');
    expect(again.queue.map((x) => x.eventType).slice(0, 2)).toEqual(['e50', 'e51']);
    expect(again.queue.at(-1)!.eventType).toBe('app_launch');
    expect(sent).toHaveLength(0);
  });

  it('records an update once the version is known, and keeps its session identifier across reloads', async () => {
    localStorage.setItem('corvalith-app-version', '2.1.0');
    const a = new AnalyticsTracker(env().env);
    await a.init();
    expect(a.queue.map((x) => [x.eventType, x.metadata])).toEqual([['app_update', { fromVersion: '2.1.0', toVersion: '2.2.0' }]]);
    expect(localStorage.getItem('corvalith-app-version')).toBe('2.2.0');
    expect(sessionStorage.getItem(SESSION_KEY)).toBe(a.getSessionId());
    expect(new AnalyticsTracker(env().env).getSessionId()).toBe(a.getSessionId());

    const failing = new AnalyticsTracker(env({ appVersion: async () => Promise.reject('no shell') }).env);
    await failing.init();
    expect(failing.appVersion).toBe('0.0.0');
    expect(failing.queue).toHaveLength(0);
  });

  it.each([
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'macos'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 'linux'],
    ['Something', 'unknown'],
  ])('%s is %s', (ua, want) => expect(platformOf(ua)).toBe(want));
});

describe('session tracking', () => {
  let fake: FakeBridge;
  beforeEach(() => {
    vi.useFakeTimers();
    resetSessionTracking();
    fake = installFake();
  });
  afterEach(() => {
    resetSessionTracking();
    vi.useRealTimers();
  });

  it('uses one identifier for the reporter, every heartbeat and the end', async () => {
    fake.on('set_exception_session_id', null).on('send_heartbeat', null).on('end_session', null);
    startSessionTracking();
    startSessionTracking();
    await flush();
    await vi.advanceTimersByTimeAsync(120_000);
    stopSessionTracking();
    await flush();
    const id = fake.callsOf('set_exception_session_id')[0].sessionId as string;
    expect(id).toMatch(/^\d{13}-[0-9a-z]{1,13}$/);
    expect(fake.callsOf('set_exception_session_id')).toHaveLength(1);
    // One timer only: the start, then one beat a minute.
    expect(fake.callsOf('send_heartbeat')).toEqual([{ sessionId: id }, { sessionId: id }, { sessionId: id }, { sessionId: id }]);
    expect(fake.callsOf('end_session')).toEqual([{ sessionId: id }]);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(fake.callsOf('send_heartbeat')).toHaveLength(4);
  });

  it('keeps unbuilt commands quiet: logged, one call a minute, nothing thrown', async () => {
    startSessionTracking();
    await vi.advanceTimersByTimeAsync(60_000);
    stopSessionTracking();
    await flush();
    expect(fake.callsOf('send_heartbeat')).toHaveLength(2);
    const lines = fake.logLines();
    expect(lines).toContain('[Heartbeat] Failed: Command send_heartbeat is not built yet');
    expect(lines).toContain('[Exceptions] Failed to sync session id: Command set_exception_session_id is not built yet');
    expect(lines).toContain('Disconnect failed: Command end_session is not built yet');
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { POLL_MS, useLogStore } from '@/console/logStore';
import type { GameLogChunk } from '@/bridge/commandMap.generated';
import { installFake, type FakeBridge } from './fakeBridge';

const initial = useLogStore.getState();

describe('LogStore polling', () => {
  let fake: FakeBridge;
  beforeEach(() => {
    vi.useFakeTimers();
    useLogStore.setState(initial, true);
    fake = installFake();
  });
  afterEach(() => {
    useLogStore.getState().stopPolling();
    vi.useRealTimers();
  });

  it('asks from the last position, one request at a time', async () => {
    const pending: ((c: GameLogChunk) => void)[] = [];
    fake.on('get_game_log', () => new Promise<GameLogChunk>((r) => pending.push(r)));
    useLogStore.getState().startPolling('Survival');
    await vi.advanceTimersByTimeAsync(POLL_MS * 3);
    expect(fake.callsOf('get_game_log')).toEqual([{ profileId: 'Survival', position: 0 }]);
    pending[0]({ lines: ['[00:00:01] [main/INFO]: a', 'b'], position: 20, truncated: false, fileSize: 20, skipped: 0 });
    await vi.advanceTimersByTimeAsync(POLL_MS);
    expect(fake.callsOf('get_game_log')[1]).toEqual({ profileId: 'Survival', position: 20 });
    expect(useLogStore.getState().entries.map((e) => [e.index, e.raw])).toEqual([
      [0, '[00:00:01] [main/INFO]: a'],
      [1, 'b'],
    ]);
    expect(useLogStore.getState()._nextIndex).toBe(2);
  });

  it.each<[string, GameLogChunk[], string[], { before: number; skipped: number | null }[]]>([
    [
      'a burst: its newest lines after a mark with the count',
      [{ lines: ['a'], position: 2, truncated: false, fileSize: 2, skipped: 0 }, { lines: ['x', 'y'], position: 9000, truncated: true, fileSize: 9000, skipped: 1499 }],
      ['a', 'x', 'y'],
      [{ before: 1, skipped: 1499 }],
    ],
    ['a burst before the first answer', [{ lines: ['x'], position: 9000, truncated: false, fileSize: 9000, skipped: 4500 }], ['x'], [{ before: 0, skipped: 4500 }]],
    [
      'a log started again after some lines: a mark without a count',
      [{ lines: ['a'], position: 2, truncated: false, fileSize: 2, skipped: 0 }, { lines: ['fresh'], position: 6, truncated: true, fileSize: 6, skipped: 0 }],
      ['a', 'fresh'],
      [{ before: 1, skipped: null }],
    ],
    ['a log started again before any line: nothing missed', [{ lines: ['fresh'], position: 6, truncated: true, fileSize: 6, skipped: 0 }], ['fresh'], []],
  ])('keeps the lines of a truncated answer: %s', async (_, answers, raws, gaps) => {
    const queue = [...answers];
    fake.on('get_game_log', () => Promise.resolve(queue.shift() ?? { lines: [], position: 9000, truncated: false, fileSize: 9000, skipped: 0 }));
    useLogStore.getState().startPolling('p');
    await vi.advanceTimersByTimeAsync(POLL_MS * (answers.length + 1));
    const s = useLogStore.getState();
    expect(s.entries.map((e) => e.raw)).toEqual(raws);
    expect(s.entries.map((e) => e.index)).toEqual(raws.map((_, i) => i));
    expect(s.gaps).toEqual(gaps);
  });

  it('reads once more when it stops, so a game that ended between ticks leaves its last lines', async () => {
    const answers: ((c: GameLogChunk) => void)[] = [];
    fake.on('get_game_log', () => new Promise<GameLogChunk>((r) => answers.push(r)));
    const stop = useLogStore.getState().startPolling('p');
    await vi.advanceTimersByTimeAsync(POLL_MS);
    stop();
    expect(useLogStore.getState().isPolling).toBe(false);
    // The request still waiting is taken; the last read asks after it, from its position.
    answers[0]({ lines: ['running'], position: 8, truncated: false, fileSize: 8, skipped: 0 });
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.callsOf('get_game_log')).toEqual([{ profileId: 'p', position: 0 }, { profileId: 'p', position: 8 }]);
    answers[1]({ lines: ['Error: Could not find or load main class Nope'], position: 56, truncated: false, fileSize: 56, skipped: 0 });
    await vi.advanceTimersByTimeAsync(POLL_MS * 2);
    expect(useLogStore.getState().entries.map((e) => e.raw)).toEqual(['running', 'Error: Could not find or load main class Nope']);
    expect(fake.callsOf('get_game_log')).toHaveLength(2);
  });

  it('drops the answers of a run once a new one has started, and each start empties the console', async () => {
    let answer!: (c: GameLogChunk) => void;
    fake.on('get_game_log', () => new Promise<GameLogChunk>((r) => (answer = r)));
    useLogStore.setState({ entries: [{ index: 0, raw: 'old', level: 'INFO', timestamp: '', thread: '', source: '', message: 'old' }] });
    const stop = useLogStore.getState().startPolling('p');
    expect(useLogStore.getState().entries).toEqual([]);
    await vi.advanceTimersByTimeAsync(POLL_MS);
    stop();
    const late = answer;
    useLogStore.getState().startPolling('q');
    late({ lines: ['late'], position: 4, truncated: false, fileSize: 4, skipped: 0 });
    await vi.advanceTimersByTimeAsync(0);
    expect(useLogStore.getState()).toMatchObject({ entries: [], isPolling: true, filePosition: 0 });
    expect(fake.callsOf('get_game_log')).toHaveLength(1);
  });

  it('logs a failed request and tries again at the next tick', async () => {
    useLogStore.getState().startPolling('p');
    await vi.advanceTimersByTimeAsync(POLL_MS * 2);
    expect(fake.callsOf('get_game_log')).toHaveLength(2);
    expect(fake.logLines()[0]).toBe('[LogStore] Poll failed: Command get_game_log is not built yet');
  });
});

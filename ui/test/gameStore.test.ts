import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useGameStore } from '@/stores/gameStore';
import { installFake, installRecorder, type FakeBridge } from './fakeBridge';

const initial = useGameStore.getState();

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe('GameStore', () => {
  let fake: FakeBridge;
  beforeEach(() => {
    useGameStore.setState(initial, true);
    fake = installFake();
  });
  afterEach(() => vi.useRealTimers());

  it('acts on the end of a game once when checks overlap', async () => {
    const tracker = installRecorder();
    // The session's length is read from the clock: a still one, so that it is 65 s however long the steps take.
    vi.useFakeTimers({ toFake: ['Date'] });
    useGameStore.setState({ isGameRunning: true, gameStartTime: Date.now() - 65_000, lastGameVersion: '1.21.4' });
    const answers = [deferred<boolean>(), deferred<boolean>()];
    let n = 0;
    fake.on('is_game_running', () => answers[n++].promise);
    fake.on('get_game_crash_info', { exitCode: 1, logTail: 'boom' });
    const a = useGameStore.getState().checkGameRunning();
    const b = useGameStore.getState().checkGameRunning();
    answers[0].resolve(false);
    answers[1].resolve(false);
    await Promise.all([a, b]);
    expect(fake.callsOf('get_game_crash_info')).toHaveLength(1);
    expect(tracker.of('game_exit')).toEqual([{ eventType: 'game_exit', metadata: { sessionDurationSeconds: 65, mcVersion: '1.21.4' } }]);
    expect(fake.logLines().filter((l) => l === 'Game stopped running')).toHaveLength(1);
    expect(fake.logLines()).toContain('Game crashed with exit code 1');
    expect(useGameStore.getState()).toMatchObject({ isGameRunning: false, gameStartTime: null, crashInfo: { exitCode: 1, logTail: 'boom' } });
  });

  it('marks a clean exit stopped and keeps the old crash record', async () => {
    const old = { exitCode: 3, logTail: null, logSource: null };
    useGameStore.setState({ isGameRunning: true, crashInfo: old });
    fake.on('is_game_running', false).on('get_game_crash_info', null);
    expect(await useGameStore.getState().checkGameRunning()).toBe(false);
    expect(useGameStore.getState()).toMatchObject({ isGameRunning: false, crashInfo: old });
  });

  it('counts a failing crash query as no information', async () => {
    useGameStore.setState({ isGameRunning: true });
    fake.on('is_game_running', false).on('get_game_crash_info', () => {
      throw 'nope';
    });
    await useGameStore.getState().checkGameRunning();
    expect(useGameStore.getState()).toMatchObject({ isGameRunning: false, crashInfo: null });
  });

  it('does not take the end of a game the player is stopping for a crash', async () => {
    useGameStore.setState({ isGameRunning: true });
    const kill = deferred<null>();
    fake.on('kill_game', () => kill.promise).on('is_game_running', false).on('get_game_crash_info', { exitCode: 137, logTail: null });
    const stop = useGameStore.getState().killGame();
    // The poll sees the game gone before the stop has answered.
    await useGameStore.getState().checkGameRunning();
    kill.resolve(null);
    await stop;
    expect(fake.callsOf('get_game_crash_info')).toHaveLength(0);
    expect(useGameStore.getState()).toMatchObject({ isGameRunning: false, crashInfo: null });
  });

  it('reports a failed check as not running', async () => {
    useGameStore.setState({ isGameRunning: true });
    fake.on('is_game_running', () => {
      throw 'bridge down';
    });
    expect(await useGameStore.getState().checkGameRunning()).toBe(false);
    expect(useGameStore.getState()).toMatchObject({ error: 'bridge down', isGameRunning: true });
  });

  it('ignores a check that was sent before a launch answered', async () => {
    const poll = deferred<boolean>();
    fake.on('is_game_running', () => poll.promise).on('launch_game', null);
    const check = useGameStore.getState().checkGameRunning();
    await useGameStore.getState().launchGame({ profileId: 'p', version: '1.21.4', javaPath: 'auto', memory: 4096 });
    poll.resolve(false);
    await check;
    expect(useGameStore.getState().isGameRunning).toBe(true);
  });

  it('sends a vanilla launch without server as nulls and an empty partner list', async () => {
    const tracker = installRecorder();
    fake.on('launch_game', null);
    await useGameStore.getState().launchGame({ profileId: 'Survival', version: '1.21.4', javaPath: 'auto', memory: 4096 });
    expect(fake.callsOf('launch_game')[0]).toEqual({
      profileId: 'Survival',
      version: '1.21.4',
      javaPath: 'auto',
      memory: 4096,
      modLoader: null,
      serverAddress: null,
      serverPort: null,
      partners: [],
    });
    expect(tracker.of('game_launch')[0].metadata).toEqual({ mcVersion: '1.21.4', modLoader: 'vanilla', hasServer: false });
    expect(useGameStore.getState()).toMatchObject({ isGameRunning: true, isLaunching: false, lastGameVersion: '1.21.4' });
  });

  it('keeps a launch failure in error without telling the caller', async () => {
    await useGameStore.getState().launchGame({
      profileId: 'p',
      version: '1.21.4',
      javaPath: 'auto',
      memory: 4096,
      modLoader: 'fabric',
      server: { address: 'mc.example', port: 25565 },
      partners: [{ name: 'A', ip: 'a.example', port: 25565 }],
    });
    expect(useGameStore.getState()).toMatchObject({ isLaunching: false, isGameRunning: false, error: 'Command launch_game is not built yet' });
    expect(fake.logLines()).toEqual(
      expect.arrayContaining(['Server connection: mc.example:25565', 'Writing 1 partner servers to multiplayer list']),
    );
  });
});

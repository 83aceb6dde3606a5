import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Account } from '@/accounts/AccountManager';
import { en } from '@/i18n/locales/en';
import { translate } from '@/i18n/translate';
import { joinTarget, type Partner } from '@/launch/partners';
import { runPlaySequence, type LaunchAccounts, type PlayPage } from '@/launch/playSequence';
import { quickJoin } from '@/partners/quickJoin';
import { useGameStore } from '@/stores/gameStore';
import { useVersionStore } from '@/stores/versionStore';
import type { Profile } from '@/bridge/commandMap.generated';
import { flush, installFake, installRecorder, type FakeBridge } from './fakeBridge';

const offline: Account = {
  id: 'offline-1',
  type: 'OFFLINE',
  profile: { username: 'Steve', uuid: 'u' },
  authState: 'offline',
  createdAt: '2024-01-01T00:00:00.000Z',
};
const profile: Profile = { id: 'Main', name: 'Main', accountId: '', version: '1.21.4', javaPath: 'auto', memory: 4096, createdAt: 'x', modLoader: 'vanilla', modPreset: null };
const partners: Partner[] = [
  { id: 7, name: 'Alpha', serverIp: 'alpha.example', serverPort: 25570 },
  { id: 8, name: 'Beta', serverIp: 'beta.example' },
];

function accounts(over: Partial<LaunchAccounts> = {}): LaunchAccounts {
  return {
    getAccount: (id) => (id === offline.id ? offline : undefined),
    getActiveAccount: () => offline,
    isAccountValid: () => true,
    refreshAccountIfNeeded: async (a) => a,
    ...over,
  };
}

function page(over: Partial<PlayPage> = {}) {
  const shown: string[] = [];
  const p: PlayPage = {
    t: (key, params) => translate(en, key, params),
    accounts: accounts(),
    partners: [],
    lowResources: false,
    openLowResources: vi.fn(),
    clearError: vi.fn(),
    showError: (text, cause) => void shown.push(cause ? `${text} ← ${cause}` : text),
    onLaunchSent: vi.fn(),
    ...over,
  };
  return { p, shown };
}

const initial = { game: useGameStore.getState(), versions: useVersionStore.getState() };
let fake: FakeBridge;

beforeEach(() => {
  useGameStore.setState(initial.game, true);
  useVersionStore.setState({ ...initial.versions, installedVersions: [{ id: '1.21.4', type: 'release', lastPlayed: null }] }, true);
  fake = installFake();
  fake.on('launch_game', null).on('get_installed_versions', [{ id: '1.21.4', type: 'release' }]);
});

describe('Play sequence', () => {
  it('launches an installed version at once with the profile and the partner entries', async () => {
    const recorder = installRecorder();
    const { p, shown } = page({ partners });
    await runPlaySequence({ profile }, p);
    await flush();
    expect(shown).toEqual([]);
    expect(p.onLaunchSent).toHaveBeenCalledOnce();
    expect(fake.callsOf('download_version')).toEqual([]);
    expect(fake.callsOf('launch_game')).toEqual([
      {
        profileId: 'Main',
        version: '1.21.4',
        javaPath: 'auto',
        memory: 4096,
        modLoader: null,
        serverAddress: null,
        serverPort: null,
        partners: [
          { name: 'Alpha', ip: 'alpha.example', port: 25570 },
          { name: 'Beta', ip: 'beta.example', port: 25565 },
        ],
      },
    ]);
    expect(recorder.of('game_launch')[0].metadata).toEqual({ mcVersion: '1.21.4', modLoader: 'vanilla', hasServer: false });
    expect(fake.logLines()).toContain('[LAUNCH TIMING] ====== Play button clicked ======');
    expect(fake.logLines().some((l) => /^\[LAUNCH TIMING\] Version already installed \(skip download\): \d+ms$/.test(l))).toBe(true);
  });

  it.each([
    [{ modLoader: 'fabric' }, 'fabric'],
    [{ modLoader: '' }, null],
    [{ modLoader: undefined }, null],
    [{ modLoader: null }, null],
  ])('a profile with %o sends modLoader %s', async (over, want) => {
    // A profile from elsewhere than the backend may leave the loader out.
    await runPlaySequence({ profile: { ...profile, ...over } as Profile }, page().p);
    expect(fake.callsOf('launch_game')[0].modLoader).toBe(want);
  });

  it.each([
    ['a vanilla profile', profile],
    ['a modded profile', { ...profile, modLoader: 'fabric', javaPath: '/j/java', memory: 6144 }],
  ])('sends the same launch from Play and from a partner card (%s)', async (_, which) => {
    const { p } = page({ partners });
    await runPlaySequence({ profile: which, server: joinTarget(partners[0]) }, p);
    await flush();
    await quickJoin(partners[0], which, p);
    await flush();
    const [play, join] = fake.callsOf('launch_game');
    expect(join).toEqual(play);
    expect(play).toMatchObject({ serverAddress: 'alpha.example', serverPort: 25570, partners: [{ ip: 'alpha.example' }, { ip: 'beta.example' }] });
  });

  it('joins a partner without a port on 25565', async () => {
    await runPlaySequence({ profile, server: joinTarget(partners[1]) }, page().p);
    expect(fake.callsOf('launch_game')[0]).toMatchObject({ serverAddress: 'beta.example', serverPort: 25565, partners: [] });
  });

  it.each([
    ['no profile', { profile: null }, {}, en.home.createProfileFirst],
    ['no account', { profile }, { accounts: accounts({ getActiveAccount: () => null }) }, en.home.noAccountError],
    ['an expired account', { profile }, { accounts: accounts({ isAccountValid: () => false }) }, en.home.accountExpired],
    [
      'a failed refresh',
      { profile },
      { accounts: accounts({ refreshAccountIfNeeded: () => Promise.reject(new Error('Failed to refresh authentication. Please re-authenticate.')) }) },
      en.home.refreshFailed,
    ],
    [
      'a refresh that names its cause',
      { profile },
      { accounts: accounts({ refreshAccountIfNeeded: () => Promise.reject(new Error('Account needs refresh but no refresh token available')) }) },
      'Account needs refresh but no refresh token available',
    ],
  ])('%s stops the sequence with its text', async (_what, req, over, want) => {
    const { p, shown } = page(over as Partial<PlayPage>);
    await runPlaySequence(req as { profile: Profile | null }, p);
    expect(shown).toEqual([want]);
    expect(fake.callsOf('launch_game')).toEqual([]);
  });

  it('takes the account the profile names before the active one', async () => {
    const named = { ...offline, id: 'offline-2' };
    const valid = vi.fn(() => true);
    const acc = accounts({ getAccount: (id) => (id === 'offline-2' ? named : undefined), isAccountValid: valid });
    await runPlaySequence({ profile: { ...profile, accountId: 'offline-2' } }, page({ accounts: acc }).p);
    expect(valid).toHaveBeenCalledWith(named);
  });

  it('downloads a missing version, then launches; a version still missing or a failed check stops it', async () => {
    useVersionStore.setState({ installedVersions: [] });
    fake.on('download_version', null);
    let installed: unknown = [{ id: '1.21.4', type: 'release' }];
    fake.on('get_installed_versions', () => {
      if (installed instanceof Error) throw installed.message;
      return installed;
    });
    const ok = page();
    await runPlaySequence({ profile }, ok.p);
    expect(fake.callsOf('download_version')).toEqual([{ versionId: '1.21.4' }]);
    expect(fake.callsOf('launch_game')).toHaveLength(1);

    // The download's own failure goes with the text, for the error display to read.
    for (const [answer, want] of [
      [[], 'Download failed. Please try again. ← Download incomplete: 0 libraries and 3 assets failed to download.'],
      [new Error('disk gone'), 'Download failed: disk gone'],
    ] as const) {
      useGameStore.setState(initial.game, true);
      useVersionStore.setState({ installedVersions: [] });
      fake.on('download_version', () => {
        throw 'Download incomplete: 0 libraries and 3 assets failed to download.';
      });
      installed = answer;
      const failed = page();
      await runPlaySequence({ profile }, failed.p);
      expect(failed.shown).toEqual([want]);
      expect(useVersionStore.getState()).toMatchObject({ isDownloading: false, downloadProgress: null });
    }
    expect(fake.callsOf('launch_game')).toHaveLength(1);
  });

  it('hands the error display the kind the failure event named beside the same text', async () => {
    const stop = useVersionStore.getState().setupProgressListener();
    await flush();
    const text = 'Failed to download client JAR: HTTP error: 404 Not Found (downloaded 0 bytes)';
    const kinds: unknown[] = [];
    for (const [told, thrown, want] of [
      [text, text, 'not_found'],
      // A failure event of another text (the answer is not the one it told): no kind.
      ['Download stopped: there is not enough disk space', text, undefined],
    ] as const) {
      useGameStore.setState(initial.game, true);
      useVersionStore.setState({ installedVersions: [] });
      fake.on('get_installed_versions', []);
      fake.on('download_version', () => {
        fake.emit('download-progress', { status: 'Error', current: 10, total: 100, file_name: '', percentage: 10, error: told, error_kind: 'not_found' });
        throw thrown;
      });
      await runPlaySequence({ profile }, page({ showError: (_text, _cause, kind) => void kinds.push(kind) }).p);
      expect(kinds.pop()).toBe(want);
    }
    stop();
  });

  it('asks about low resources unless dismissed or skipped, keeping the server target', async () => {
    const target = joinTarget(partners[0]);
    const warned = page({ lowResources: true });
    await runPlaySequence({ profile, server: target }, warned.p);
    expect(warned.p.openLowResources).toHaveBeenCalledWith(target);
    expect(fake.callsOf('launch_game')).toEqual([]);

    await runPlaySequence({ profile, server: target, skipResourceCheck: true }, warned.p);
    expect(fake.callsOf('launch_game')).toHaveLength(1);

    useGameStore.setState(initial.game, true);
    localStorage.setItem('cv_resource_warning_dismissed', 'true');
    const dismissed = page({ lowResources: true });
    await runPlaySequence({ profile }, dismissed.p);
    expect(dismissed.p.openLowResources).not.toHaveBeenCalled();
    expect(fake.callsOf('launch_game')).toHaveLength(2);
  });

  it.each([
    [{ isDownloading: true }, 'isLaunching=false, isDownloading=true, isGameRunning=false'],
    [{ isLaunching: true }, 'isLaunching=true, isDownloading=false, isGameRunning=false'],
    [{ isGameRunning: true }, 'isLaunching=false, isDownloading=false, isGameRunning=true'],
  ])('a press while %o is ignored with a warning', async (state, flags) => {
    if ('isDownloading' in state) useVersionStore.setState(state);
    else useGameStore.setState(state);
    const { p, shown } = page();
    await runPlaySequence({ profile }, p);
    expect(shown).toEqual([]);
    expect(p.clearError).not.toHaveBeenCalled();
    expect(fake.callsOf('launch_game')).toEqual([]);
    expect(fake.logLines()).toContain(`[Launch] Click ignored — ${flags}`);
  });

  it('ignores a second press while the first is still checking the account', async () => {
    let release!: (a: Account) => void;
    const slow = accounts({ refreshAccountIfNeeded: () => new Promise<Account>((r) => (release = r)) });
    const first = runPlaySequence({ profile }, page({ accounts: slow }).p);
    await flush();
    await runPlaySequence({ profile }, page({ accounts: slow }).p);
    release(offline);
    await first;
    expect(fake.callsOf('launch_game')).toHaveLength(1);
    expect(fake.logLines()).toContain('[Launch] Click ignored — isLaunching=true, isDownloading=false, isGameRunning=false');
  });
});

import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AccountManager, type Account } from '@/accounts/AccountManager';
import { resetHomeData } from '@/home/homeData';
import { panelEntries } from '@/home/PartnerPanel';
import { TICK_MS } from '@/home/useRunningTime';
import { I18nProvider } from '@/i18n/I18nProvider';
import { LANGUAGE_CODES, LANGUAGE_KEY } from '@/i18n/languages';
import Home, { STOP_GUARD_MS } from '@/pages/Home';
import { useGameStore } from '@/stores/gameStore';
import { useProfileStore } from '@/stores/profileStore';
import { usePlayError } from '@/launch/playError';
import { useSettingsStore } from '@/stores/settingsStore';
import { useVersionStore } from '@/stores/versionStore';
import { ToastProvider } from '@/toast/ToastProvider';
import type { Profile, Settings } from '@/bridge/commandMap.generated';
import { flush, installFake, installRecorder, type FakeBridge } from './fakeBridge';

const steve: Account = {
  id: 'offline-1',
  type: 'OFFLINE',
  profile: { username: 'Steve', uuid: 'u-1' },
  authState: 'offline',
  createdAt: '2024-01-01T00:00:00.000Z',
};
const main: Profile = { id: 'Main', name: 'Main', accountId: '', version: '1.21.4', javaPath: 'auto', memory: 4096, createdAt: 'x', modLoader: null, modPreset: null };
const partner = { id: 41, name: 'Alpha', serverIp: 'alpha.example', logoUrl: null };

const initial = {
  settings: useSettingsStore.getState(),
  profiles: useProfileStore.getState(),
  versions: useVersionStore.getState(),
  game: useGameStore.getState(),
};

let fake: FakeBridge;
let hardware: unknown;

function setUp({ accounts = [steve], profiles = [main], partners = [] as unknown[], installed = ['1.21.4'] } = {}) {
  hardware = { ramAvailableMb: 8000, diskAvailableGb: 200 };
  fake
    .on('get_accounts', { accounts, ...(accounts[0] ? { activeAccountId: accounts[0].id } : {}) })
    .on('get_profiles', profiles)
    .on('get_selected_profile', profiles[0] ?? null)
    .on('get_hardware_metadata', () => hardware)
    .on('fetch_api', { data: partners })
    .on('ping_minecraft_server', { online: 12, max: 100, version: 'x', motd: 'hi', favicon: null })
    .on('is_game_running', () => useGameStore.getState().isGameRunning)
    .on('get_installed_versions', installed.map((id) => ({ id, type: 'release', lastPlayed: null })))
    .on('launch_game', null)
    .on('kill_game', null);
  useProfileStore.setState({ profiles, selectedProfile: profiles[0] ?? null });
  useVersionStore.setState({ installedVersions: installed.map((id) => ({ id, type: 'release', lastPlayed: null })) });
  useSettingsStore.setState({ settings: { hide3dViewer: true } as Settings });
}

function mount() {
  const router = createMemoryRouter(
    [
      { path: '/', element: <Home /> },
      { path: '/accounts', element: <div data-testid="page-accounts" /> },
      { path: '/profiles', element: <div data-testid="page-profiles" /> },
      { path: '/partners', element: <div data-testid="page-partners" /> },
      { path: '/settings', element: <div data-testid="page-settings" /> },
    ],
    { initialEntries: ['/'] },
  );
  render(
    <I18nProvider>
      <ToastProvider>
        <RouterProvider router={router} />
      </ToastProvider>
    </I18nProvider>,
  );
  return router;
}

const play = () => screen.getByTestId('play-button');

beforeEach(() => {
  useSettingsStore.setState(initial.settings, true);
  useProfileStore.setState(initial.profiles, true);
  useVersionStore.setState(initial.versions, true);
  useGameStore.setState(initial.game, true);
  usePlayError.getState().clear();
  AccountManager.reset();
  resetHomeData();
  fake = installFake();
  // The page's own requests to the maker's API never leave the test.
  vi.stubGlobal('fetch', () => Promise.reject(new Error('offline')));
});
afterEach(() => vi.unstubAllGlobals());

describe('Home page', () => {
  it('shows the selected profile with its chips and the player, and launches on a click, not on a press', async () => {
    setUp();
    mount();
    await screen.findByText('Steve');
    expect(screen.getByTestId('home-profile-name').textContent).toBe('Main');
    const card = screen.getByTestId('profile-card');
    for (const chip of ['1.21.4', 'Vanilla', 'Java 21+', '4.0 GB', 'Offline']) expect(within(card).getByText(chip)).toBeTruthy();
    expect(play().textContent).toBe('PLAY');
    fireEvent.pointerDown(play());
    fireEvent.mouseDown(play());
    await flush();
    expect(fake.callsOf('launch_game')).toHaveLength(0);
    fireEvent.click(play());
    await waitFor(() => expect(fake.callsOf('launch_game')).toHaveLength(1));
    expect(fake.callsOf('launch_game')[0]).toMatchObject({ profileId: 'Main', modLoader: null, partners: [] });
    expect(await screen.findByTestId('launch-animation')).toBeTruthy();
  });

  it('reads the face of the Play button from the stores', async () => {
    setUp({ installed: [] });
    mount();
    await screen.findByText('Download & Play');
    act(() => useVersionStore.setState({ isDownloading: true, downloadProgress: { status: 'Assets: 3/9', current: 60, total: 100, file_name: 'a.ogg', percentage: 61.6 } }));
    expect(play().textContent).toBe('62%');
    expect(play().getAttribute('aria-disabled')).toBe('true');
    const panel = screen.getByTestId('download-panel');
    expect(within(panel).getByText('Assets: 3/9')).toBeTruthy();
    expect(within(panel).getByText('a.ogg')).toBeTruthy();
    // A file tried again: the panel says so, with the attempt it is on.
    act(() => useVersionStore.setState({ downloadProgress: { status: 'Downloading client JAR (retry 2)...', current: 10, total: 100, file_name: '', percentage: 10, retrying: 1, retry_error: 'Failed to connect - check your internet connection', attempt: 3, attempts: 9 } }));
    expect(screen.getByTestId('download-retrying').textContent).toContain('Connection lost — retrying (3 of 9)...');
    act(() => useVersionStore.setState({ downloadProgress: { status: 'Error', current: 0, total: 0, file_name: '', percentage: 0, error: 'HTTP 500' } }));
    expect(screen.getByText('Download failed')).toBeTruthy();
    expect(screen.getByText('HTTP 500')).toBeTruthy();
    act(() => {
      useVersionStore.setState({ isDownloading: false, downloadProgress: null });
      useGameStore.setState({ isLaunching: true });
    });
    expect(play().textContent).toBe('Launching...');
    // The running time is read from the clock: a fake one, so that a slow machine reads the same.
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval', 'setTimeout', 'clearTimeout'] });
    try {
      vi.setSystemTime(new Date('2025-03-01T12:00:00Z'));
      act(() => useGameStore.setState({ isLaunching: false, isGameRunning: true, gameStartTime: null }));
      expect(play().textContent).toBe('00:00:00');
      expect(screen.getByTestId('starting-line')).toBeTruthy();
      act(() => useGameStore.setState({ gameStartTime: Date.now() - 59_500 }));
      expect(play().textContent).toBe('00:00:59');
      expect(screen.getByTestId('starting-line')).toBeTruthy();
      act(() => vi.advanceTimersByTime(500));
      expect(play().textContent).toBe('00:00:59');
      expect(screen.queryByTestId('starting-line')).toBeNull();
      act(() => vi.advanceTimersByTime(TICK_MS - 500));
      expect(play().textContent).toBe('00:01:00');
      act(() => useGameStore.setState({ gameStartTime: Date.now() - 3_723_000 }));
      expect(play().textContent).toBe('01:02:03');
      act(() => vi.advanceTimersByTime(TICK_MS));
      expect(play().textContent).toBe('01:02:04');
      expect(screen.queryByTestId('starting-line')).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it('refuses a stop within 30 s of its own launch, then stops the game', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      setUp();
      mount();
      await screen.findByText('Steve');
      fireEvent.click(play());
      await waitFor(() => expect(play().dataset.face).toBe('running'));
      expect(play().getAttribute('aria-disabled')).toBe('true');
      fireEvent.click(play());
      await flush();
      expect(fake.callsOf('kill_game')).toHaveLength(0);
      await act(() => vi.advanceTimersByTimeAsync(STOP_GUARD_MS));
      await waitFor(() => expect(play().getAttribute('aria-disabled')).toBe(null));
      fireEvent.click(play());
      await waitFor(() => expect(fake.callsOf('kill_game')).toHaveLength(1));
      await waitFor(() => expect(play().textContent).toBe('PLAY'));
    } finally {
      vi.useRealTimers();
    }
  });

  it('draws the model unless hidden; without WebGL the card keeps its background alone', async () => {
    const asked = vi.fn((_url: unknown) => Promise.reject(new Error('offline')));
    vi.stubGlobal('fetch', asked);
    setUp();
    mount();
    await screen.findByText('Steve');
    await flush();
    expect(asked).not.toHaveBeenCalled();
    expect(screen.queryByRole('status')).toBeNull();

    act(() => useSettingsStore.setState({ settings: { hide3dViewer: false } as Settings }));
    await waitFor(() => expect(fake.logLines()).toContain('[Home] Failed to initialize skin3d viewer: WebGL is not available'));
    expect(String(asked.mock.calls[0]?.[0])).toMatch(/\/api\/textures\/Steve$/);
    expect(screen.queryByTestId('skin-viewer-3d')).toBeNull();
    expect(screen.getByTestId('profile-card').querySelector('.animate-spin')).toBeNull();
  });

  it('shows one partner five times, ranked, and joins it with its port', async () => {
    const recorder = installRecorder();
    setUp({ partners: [partner] });
    mount();
    const panel = await screen.findByTestId('partner-panel');
    expect(within(panel).getAllByText('Alpha')).toHaveLength(5);
    expect(['#1', '#2', '#3', '#4', '#5'].every((r) => within(panel).getByText(r))).toBe(true);
    await waitFor(() => expect(within(panel).getAllByText('12/100')).toHaveLength(5));
    expect(fake.callsOf('ping_minecraft_server')).toEqual([{ host: 'alpha.example', port: 25565 }]);
    fireEvent.click(within(panel).getAllByText('Alpha')[2]);
    await waitFor(() => expect(fake.callsOf('launch_game')).toHaveLength(1));
    expect(fake.callsOf('launch_game')[0]).toMatchObject({
      serverAddress: 'alpha.example',
      serverPort: 25565,
      partners: [{ name: 'Alpha', ip: 'alpha.example', port: 25565 }],
    });
    expect(recorder.of('partner_click')[0].metadata).toEqual({ partnerId: '43', partnerName: 'Alpha', context: 'launcher_home' });
    expect(panelEntries([partner]).map((p) => p.id)).toEqual([41, 42, 43, 44, 45]);
  });

  it('shows a partner whose ping failed as offline: a grey dot and no count', async () => {
    setUp({ partners: [{ id: 50, name: 'Quiet', serverIp: 'quiet.example', logoUrl: null }] });
    fake.on('ping_minecraft_server', () => Promise.reject('Connection failed: refused'));
    mount();
    const panel = await screen.findByTestId('partner-panel');
    await waitFor(() => expect(within(panel).getAllByTestId('partner-dot').every((d) => d.dataset.state === 'offline')).toBe(true));
    expect(within(panel).getAllByTestId('partner-dot')[0].className).toContain('bg-zinc-500');
    expect(within(panel).queryByText(/\d+\/\d+/)).toBeNull();
  });

  it('warns of low memory before a launch, and not again once told so', async () => {
    setUp();
    hardware = { ramAvailableMb: 1000, diskAvailableGb: null };
    mount();
    await screen.findByText('Low RAM — game may run slowly');
    expect(screen.queryByText('Low disk space')).toBeNull();
    fireEvent.click(play());
    const dialog = await screen.findByTestId('low-resources-dialog');
    expect(within(dialog).getByText('Not enough free RAM')).toBeTruthy();
    expect(within(dialog).queryByText('Almost out of disk space')).toBeNull();
    expect(fake.callsOf('launch_game')).toHaveLength(0);
    fireEvent.click(within(dialog).getByRole('checkbox'));
    fireEvent.click(within(dialog).getByText('Launch anyway'));
    await waitFor(() => expect(fake.callsOf('launch_game')).toHaveLength(1));
    expect(localStorage.getItem('cv_resource_warning_dismissed')).toBe('true');
  });

  it('raises no warning for unknown memory and disk', async () => {
    setUp();
    hardware = { ramAvailableMb: null, diskAvailableGb: null };
    mount();
    await screen.findByText('Steve');
    await flush();
    fireEvent.click(play());
    await waitFor(() => expect(fake.callsOf('launch_game')).toHaveLength(1));
    expect(screen.queryByTestId('low-resources-dialog')).toBeNull();
  });

  it('shows a crash until it is closed; without a log it says so and cannot copy', async () => {
    setUp();
    mount();
    await screen.findByText('Steve');
    act(() => useGameStore.setState({ crashInfo: { exitCode: 3, logTail: null, logSource: null } }));
    const dialog = await screen.findByTestId('crash-dialog');
    expect(within(dialog).getByTestId('crash-exit-code').textContent).toBe('3');
    expect(within(dialog).getByText('Log file not found.')).toBeTruthy();
    expect((within(dialog).getByText('Copy log').closest('button') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(within(dialog).getByText('Open logs folder'));
    expect(fake.callsOf('open_game_logs_folder')).toEqual([{ profileId: 'Main' }]);
    fireEvent.click(within(dialog).getByText('Close'));
    await waitFor(() => expect(screen.queryByTestId('crash-dialog')).toBeNull());
    expect(useGameStore.getState().crashInfo).toBeNull();
  });

  it('names the game\'s own output as the log when the game wrote no latest.log', async () => {
    setUp();
    mount();
    await screen.findByText('Steve');
    const output = 'Error: Could not find or load main class net.minecraft.client.main.Main';
    act(() => useGameStore.setState({ crashInfo: { exitCode: 1, logTail: output, logSource: 'output' } }));
    const dialog = await screen.findByTestId('crash-dialog');
    expect(within(dialog).getByTestId('crash-log-label').textContent).toBe('Game output (last 300 lines)');
    expect(within(dialog).getByTestId('crash-log').textContent).toBe(output);
    act(() => useGameStore.setState({ crashInfo: { exitCode: 1, logTail: 'line', logSource: 'latest.log' } }));
    expect(within(dialog).getByTestId('crash-log-label').textContent).toBe('latest.log (last 300 lines)');
  });

  it('shows launch failures in the error display, whose retry runs the sequence again', async () => {
    setUp();
    fake.on('launch_game', () => {
      throw 'Version 1.21.4 is not installed. Please download it first.';
    });
    mount();
    await screen.findByText('Steve');
    fireEvent.click(play());
    const alert = await screen.findByRole('alert');
    fireEvent.click(within(alert).getByText('Still having issues?'));
    expect(within(alert).getByText('Version 1.21.4 is not installed. Please download it first.')).toBeTruthy();
    fireEvent.click(within(alert).getByText('Try Again'));
    await waitFor(() => expect(fake.callsOf('launch_game')).toHaveLength(2));
  });

  it('shows a download that failed while another page was shown once the player is back', async () => {
    setUp({ installed: [] });
    let fail: (e: string) => void = () => {};
    fake.on('download_version', () => new Promise((_, reject) => (fail = reject)));
    const router = mount();
    await screen.findByText('Steve');
    fireEvent.click(play());
    await waitFor(() => expect(fake.callsOf('download_version')).toHaveLength(1));
    await act(() => router.navigate('/settings'));
    await act(async () => fail('Failed to fetch version details after 4 attempts: 404'));
    await flush(20);
    await act(() => router.navigate('/'));
    const alert = await screen.findByRole('alert');
    fireEvent.click(within(alert).getByText('Still having issues?'));
    expect(within(alert).getByText('Download failed. Please try again.')).toBeTruthy();
  });

  it('sends a new player without an account to the Accounts page', async () => {
    setUp({ accounts: [] });
    const router = mount();
    await screen.findByTestId('page-accounts');
    expect(router.state.historyAction).toBe('REPLACE');
  });

  it('offers to create a profile when none is selected', async () => {
    setUp({ profiles: [] });
    fake.on('get_profiles', [main]).on('get_selected_profile', null);
    mount();
    await screen.findByText('No Profile Selected');
    fireEvent.click(screen.getByText('Create Profile'));
    await screen.findByTestId('page-profiles');
  });

  it.each(LANGUAGE_CODES)('shows no raw key in %s', async (code) => {
    localStorage.setItem(LANGUAGE_KEY, code);
    setUp({ partners: [partner] });
    hardware = { ramAvailableMb: 100, diskAvailableGb: 1 };
    fake.on('launch_game', () => {
      throw 'boom';
    });
    mount();
    await screen.findByTestId('partner-panel');
    await waitFor(() => expect(fake.callsOf('get_hardware_metadata')).toHaveLength(1));
    await flush();
    fireEvent.click(play());
    await screen.findByTestId('low-resources-dialog');
    const texts = [document.body.textContent ?? ''];
    fireEvent.click(within(screen.getByTestId('low-resources-dialog')).getAllByRole('button').at(-1)!);
    const alert = await screen.findByRole('alert');
    fireEvent.click(within(alert).getAllByRole('button').at(-1)!);
    act(() => useGameStore.setState({ crashInfo: { exitCode: 1, logTail: 'line', logSource: 'output' } }));
    await screen.findByTestId('crash-dialog');
    texts.push(document.body.textContent ?? '');
    const keyShaped = /\b(common|nav|topbar|footer|home|launch|profiles|accounts|settings|setup|mods|partners|errors|presets)\.[A-Za-z]/;
    for (const t of texts) expect(t.match(keyShaped)?.[0], code).toBeUndefined();
  });
});

describe('launch animation', () => {
  it('charges, bursts and launches, then completes at 4 s; hiding it stops its timers', async () => {
    vi.useFakeTimers();
    try {
      const { LaunchAnimation } = await import('@/home/LaunchAnimation');
      const done = vi.fn();
      const { rerender } = render(
        <I18nProvider>
          <LaunchAnimation isVisible onComplete={done} />
        </I18nProvider>,
      );
      const phase = () => screen.queryByTestId('launch-animation')?.dataset.phase;
      expect(phase()).toBe('charging');
      expect(screen.getByText('INITIATING LAUNCH')).toBeTruthy();
      act(() => vi.advanceTimersByTime(800));
      expect(phase()).toBe('explosion');
      act(() => vi.advanceTimersByTime(800));
      expect(phase()).toBe('launching');
      expect(screen.getByText('HAVE FUN!')).toBeTruthy();
      act(() => vi.advanceTimersByTime(2399));
      expect(done).not.toHaveBeenCalled();
      act(() => vi.advanceTimersByTime(1));
      expect(done).toHaveBeenCalledOnce();

      rerender(
        <I18nProvider>
          <LaunchAnimation isVisible={false} onComplete={done} />
        </I18nProvider>,
      );
      rerender(
        <I18nProvider>
          <LaunchAnimation isVisible onComplete={done} />
        </I18nProvider>,
      );
      rerender(
        <I18nProvider>
          <LaunchAnimation isVisible={false} onComplete={done} />
        </I18nProvider>,
      );
      act(() => vi.advanceTimersByTime(5000));
      expect(done).toHaveBeenCalledOnce();
    } finally {
      vi.useRealTimers();
    }
  });
});

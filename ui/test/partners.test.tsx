import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AccountManager, type Account } from '@/accounts/AccountManager';
import { resetHomeData } from '@/home/homeData';
import { PING_INTERVAL_MS, safeServerIcon } from '@/partners/pings';
import { I18nProvider } from '@/i18n/I18nProvider';
import { en } from '@/i18n/locales/en';
import { translate } from '@/i18n/translate';
import { FRAME_WAIT_MS } from '@/lib/idle';
import type { LaunchAccounts } from '@/launch/playSequence';
import type { Partner } from '@/launch/partners';
import Partners, { resetPartnerPings } from '@/pages/Partners';
import { partnerCards } from '@/partners/cards';
import { quickJoin, type QuickJoinPage } from '@/partners/quickJoin';
import { useGameStore } from '@/stores/gameStore';
import { useProfileStore } from '@/stores/profileStore';
import { useVersionStore } from '@/stores/versionStore';
import { ToastProvider } from '@/toast/ToastProvider';
import type { Profile } from '@/bridge/commandMap.generated';
import { flush, installFake, installRecorder, type FakeBridge } from './fakeBridge';

const steve: Account = {
  id: 'offline-1',
  type: 'OFFLINE',
  profile: { username: 'Steve', uuid: 'u-1' },
  authState: 'offline',
  createdAt: '2024-01-01T00:00:00.000Z',
};
const main: Profile = { id: 'Main', name: 'Main', accountId: '', version: '1.21.4', javaPath: 'auto', memory: 4096, createdAt: 'x', modLoader: 'fabric', modPreset: null };
const alpha: Partner = { id: 7, name: 'Alpha', serverIp: 'alpha.example', serverPort: 25570, description: 'Survival with friends', logoUrl: 'https://cdn.example/alpha.png' };
const beta: Partner = { id: 8, name: 'Beta', serverIp: 'beta.example' };
const pong = { online: 12, max: 100, version: '1.21.1', motd: 'Welcome to Alpha', favicon: null };

const initial = { profiles: useProfileStore.getState(), versions: useVersionStore.getState(), game: useGameStore.getState() };
let fake: FakeBridge;

beforeEach(() => {
  useProfileStore.setState(initial.profiles, true);
  useVersionStore.setState({ ...initial.versions, installedVersions: [{ id: '1.21.4', type: 'release', lastPlayed: null }] }, true);
  useGameStore.setState(initial.game, true);
  AccountManager.reset();
  resetHomeData();
  resetPartnerPings();
  fake = installFake();
  fake
    .on('get_accounts', { accounts: [steve], activeAccountId: steve.id })
    .on('launch_game', null)
    .on('get_installed_versions', [{ id: '1.21.4', type: 'release' }]);
});
afterEach(() => vi.useRealTimers());

/** With fake timers: the partner list has come, and the page that shows it has been drawn. */
async function listShown() {
  await act(() => vi.advanceTimersByTimeAsync(10));
  await act(() => vi.advanceTimersByTimeAsync(FRAME_WAIT_MS));
}

describe('partner cards', () => {
  it('repeats two partners, alternating, until there are 30 cards; the copies carry 1000 + their position', () => {
    const cards = partnerCards([alpha, beta]);
    expect(cards).toHaveLength(30);
    expect(cards.map((c) => c.name)).toEqual(Array.from({ length: 30 }, (_, n) => (n % 2 ? 'Beta' : 'Alpha')));
    expect(cards.map((c) => c.id)).toEqual([7, 8, ...Array.from({ length: 28 }, (_, i) => 1002 + i)]);
    expect(cards[3]).toEqual({ ...beta, id: 1003 });
  });

  it('makes no cards from an empty list, and keeps a long list as it is', () => {
    expect(partnerCards([])).toEqual([]);
    const many = Array.from({ length: 31 }, (_, i) => ({ ...beta, id: i }));
    expect(partnerCards(many)).toEqual(many);
  });
});

describe('Partners page', () => {
  function mount() {
    render(
      <I18nProvider>
        <ToastProvider>
          <Partners />
        </ToastProvider>
      </I18nProvider>,
    );
  }

  it('says when the partner list could not be fetched, and fetches it again on the next visit', async () => {
    let answer: unknown = () => {
      throw 'API request failed: connection refused';
    };
    fake.on('fetch_api', () => (typeof answer === 'function' ? answer() : answer));
    mount();
    await waitFor(() => expect(screen.getByTestId('partners-failed').textContent).toBe('Could not load the partner servers. They are fetched again on your next visit.'));
    expect(fake.callsOf('ping_minecraft_server')).toEqual([]);
    cleanup();

    answer = { data: [] };
    mount();
    expect(screen.getByTestId('partners-loading').textContent).toBe('Loading partner servers...');
    await waitFor(() => expect(fake.callsOf('fetch_api')).toHaveLength(2));
    await flush(20);
    // An answer with no partners is kept, and shows the loading card as before.
    expect(screen.getByTestId('partners-loading')).toBeTruthy();
    cleanup();
    mount();
    await flush(20);
    expect(fake.callsOf('fetch_api')).toHaveLength(2);
  });

  it('pings each partner once, on 25565 without a port, shows "Checking..." until the answer, then the status', async () => {
    let answerAlpha!: (v: unknown) => void;
    fake.on('fetch_api', { data: [alpha, beta] }).on('ping_minecraft_server', ({ host }: Record<string, unknown>) =>
      host === 'alpha.example' ? new Promise((r) => (answerAlpha = r)) : Promise.reject('Connection failed: refused'),
    );
    mount();
    await waitFor(() => expect(screen.getAllByTestId('partner-card')).toHaveLength(30));
    await waitFor(() =>
      expect(fake.callsOf('ping_minecraft_server')).toEqual([
        { host: 'alpha.example', port: 25570 },
        { host: 'beta.example', port: 25565 },
      ]),
    );
    const [first, second] = screen.getAllByTestId('partner-card');
    expect(screen.getAllByTestId('partner-card').filter((c) => c.dataset.featured)).toHaveLength(5);
    expect(within(first).getByTestId('partner-status').textContent).toBe('Checking...');
    expect(within(first).getByTestId('partner-text').textContent).toBe('Survival with friends');
    expect(within(second).getByTestId('partner-text').textContent).toBe('Join this amazing server!');

    await act(async () => answerAlpha({ ...pong, favicon: 'data:image/png;base64,AAAA' }));
    expect(within(first).getByTestId('partner-status').textContent).toBe('Online');
    expect(within(first).getByTestId('partner-players').textContent).toBe('12/100');
    expect(within(first).getByTestId('partner-text').textContent).toBe('Welcome to Alpha');
    // Every copy of Alpha shares the one answer; Beta's failed ping shows it offline, without a count.
    expect(screen.getAllByText('Online')).toHaveLength(15);
    expect(within(second).getByTestId('partner-status').textContent).toBe('Offline');
    expect(within(second).queryByTestId('partner-players')).toBeNull();

    // The favicon comes first; a picture that fails gives way to the next, then to the icon.
    const img = () => first.querySelector('img');
    expect(img()!.getAttribute('src')).toBe('data:image/png;base64,AAAA');
    fireEvent.error(img()!);
    expect(img()!.getAttribute('src')).toBe('https://cdn.example/alpha.png');
    fireEvent.error(img()!);
    expect(img()).toBeNull();
    expect(within(first).getByTestId('partner-icon')).toBeTruthy();
  });

  it('draws a server icon only when it is image data: a JPEG or wrapped Base64 shows, anything else is dropped', async () => {
    const icons: Record<string, unknown> = {
      'alpha.example': 'data:image/jpeg;base64,/9j/4AAQ\nSkZJRg==',
      'beta.example': 'javascript:alert(1)',
    };
    fake.on('fetch_api', { data: [alpha, beta] }).on('ping_minecraft_server', ({ host }: Record<string, unknown>) => ({ ...pong, favicon: icons[host as string] }));
    mount();
    await waitFor(() => expect(screen.getAllByText('Online')).toHaveLength(30));
    const [first, second] = screen.getAllByTestId('partner-card');
    expect(first.querySelector('img')!.getAttribute('src')).toBe('data:image/jpeg;base64,/9j/4AAQ\nSkZJRg==');
    expect(second.querySelector('img')).toBeNull();
    expect(within(second).getByTestId('partner-icon')).toBeTruthy();
    for (const bad of ['data:text/html,<b>x</b>', 'https://tracker.example/pixel.png', 42, null]) expect(safeServerIcon(bad)).toBeNull();
    expect(safeServerIcon('DATA:IMAGE/PNG;base64,AAAA')).toBe('DATA:IMAGE/PNG;base64,AAAA');
  });

  it('pings the set found at the start again every 30 s; a later visit pings only those still without an answer', async () => {
    vi.useFakeTimers();
    fake.on('fetch_api', { data: [alpha, beta] }).on('ping_minecraft_server', ({ host }: Record<string, unknown>) => (host === 'alpha.example' ? pong : Promise.reject('timeout')));
    mount();
    await listShown();
    expect(fake.callsOf('ping_minecraft_server')).toHaveLength(2);
    await act(() => vi.advanceTimersByTimeAsync(PING_INTERVAL_MS));
    expect(fake.callsOf('ping_minecraft_server')).toHaveLength(4);
    cleanup();
    await act(() => vi.advanceTimersByTimeAsync(PING_INTERVAL_MS));
    expect(fake.callsOf('ping_minecraft_server')).toHaveLength(4);
    mount();
    await listShown();
    expect(fake.callsOf('ping_minecraft_server').slice(4)).toEqual([{ host: 'beta.example', port: 25565 }]);
  });

  it('checks an offline partner again at the next round and shows it online once it answers', async () => {
    vi.useFakeTimers();
    let up = false;
    fake.on('fetch_api', { data: [beta] }).on('ping_minecraft_server', () => (up ? { ...pong, online: 3, max: 20 } : Promise.reject('Connection failed: refused')));
    mount();
    await listShown();
    const status = () => within(screen.getAllByTestId('partner-card')[0]).getByTestId('partner-status');
    expect(status().dataset.state).toBe('offline');
    up = true;
    await act(() => vi.advanceTimersByTimeAsync(PING_INTERVAL_MS));
    expect(fake.callsOf('ping_minecraft_server')).toHaveLength(2);
    expect(status().textContent).toBe('Online');
    expect(within(screen.getAllByTestId('partner-card')[0]).getByTestId('partner-players').textContent).toBe('3/20');
  });

  it('joins a copied card with its server, every partner in the list, the animation and the usage event', async () => {
    const recorder = installRecorder();
    fake.on('fetch_api', { data: [alpha, beta] }).on('ping_minecraft_server', pong);
    useProfileStore.setState({ profiles: [main], selectedProfile: main });
    mount();
    await waitFor(() => expect(screen.getAllByTestId('partner-card')).toHaveLength(30));
    fireEvent.click(screen.getAllByTestId('partner-card')[3]);
    await waitFor(() => expect(fake.callsOf('launch_game')).toHaveLength(1));
    expect(fake.callsOf('launch_game')[0]).toEqual({
      profileId: 'Main',
      version: '1.21.4',
      javaPath: 'auto',
      memory: 4096,
      modLoader: 'fabric',
      serverAddress: 'beta.example',
      serverPort: 25565,
      partners: [
        { name: 'Alpha', ip: 'alpha.example', port: 25570 },
        { name: 'Beta', ip: 'beta.example', port: 25565 },
      ],
    });
    expect(recorder.of('partner_click')).toEqual([{ eventType: 'partner_click', metadata: { partnerId: '1003', partnerName: 'Beta', context: 'launcher_partners' } }]);
    expect(await screen.findByTestId('launch-animation')).toBeTruthy();
  });

  it('shows a failed check as an error notice', async () => {
    fake.on('fetch_api', { data: [alpha] }).on('ping_minecraft_server', pong);
    mount();
    await waitFor(() => expect(screen.getAllByTestId('partner-card')).toHaveLength(30));
    fireEvent.click(screen.getAllByTestId('partner-card')[0]);
    const n = await waitFor(() => {
      const el = document.querySelector('[data-type]');
      expect(el).not.toBeNull();
      return el!;
    });
    expect(n.getAttribute('data-type')).toBe('error');
    expect(n.textContent).toBe('Please create a profile first');
    expect(fake.callsOf('launch_game')).toEqual([]);
  });
});

describe('quick join', () => {
  const expired: Account = { ...steve, id: 'ms-1', type: 'MICROSOFT', authState: 'expired' };

  function accounts(over: Partial<LaunchAccounts> = {}): LaunchAccounts {
    return {
      getAccount: (id) => (id === expired.id ? expired : undefined),
      getActiveAccount: () => steve,
      isAccountValid: () => true,
      refreshAccountIfNeeded: async (a) => a,
      ...over,
    };
  }

  function page(over: Partial<QuickJoinPage> = {}) {
    const shown: string[] = [];
    const p: QuickJoinPage = {
      t: (key, params) => translate(en, key, params),
      accounts: accounts(),
      partners: [alpha, beta],
      showError: (text) => void shown.push(text),
      onLaunchSent: vi.fn(),
      ...over,
    };
    return { p, shown };
  }

  it.each([
    ['no profile', null, {}, 'Please create a profile first'],
    ['no account', main, { accounts: accounts({ getActiveAccount: () => null }) }, 'No account associated with this profile. Please set up an account first.'],
    ['an account no longer valid', { ...main, accountId: 'ms-1' }, { accounts: accounts({ isAccountValid: (a) => a.id !== 'ms-1' }) }, 'Account authentication has expired. Please re-authenticate.'],
    [
      'a refresh failing with its text',
      main,
      { accounts: accounts({ refreshAccountIfNeeded: () => Promise.reject(new Error('Failed to send refresh token request: offline')) }) },
      'Failed to send refresh token request: offline',
    ],
    ['a refresh failing without text', main, { accounts: accounts({ refreshAccountIfNeeded: () => Promise.reject('') }) }, 'Failed to refresh authentication. Please re-authenticate.'],
  ] as const)('%s: its notice and no launch', async (_what, profile, over, text) => {
    const { p, shown } = page(over as Partial<QuickJoinPage>);
    await quickJoin(alpha, profile, p);
    expect(shown).toEqual([text]);
    expect(p.onLaunchSent).not.toHaveBeenCalled();
    expect(fake.callsOf('launch_game')).toEqual([]);
  });

  it('downloads a missing version first and launches once it is installed', async () => {
    useVersionStore.setState({ installedVersions: [] });
    let installed: string[] = [];
    fake.on('download_version', () => void (installed = ['1.21.4'])).on('get_installed_versions', () => installed.map((id) => ({ id, type: 'release' })));
    const { p, shown } = page();
    await quickJoin(alpha, main, p);
    expect(shown).toEqual([]);
    expect(fake.callsOf('download_version')).toEqual([{ versionId: '1.21.4' }]);
    expect(fake.callsOf('launch_game')[0]).toMatchObject({ serverAddress: 'alpha.example', serverPort: 25570 });
  });

  it.each([
    ['the version still missing after the download', () => [], 'Download failed'],
    [
      'the installed list failing',
      () => {
        throw 'Failed to read versions directory: I/O error';
      },
      'Download failed: Failed to read versions directory: I/O error',
    ],
  ])('%s: its notice and no launch', async (_what, installedAnswer, text) => {
    useVersionStore.setState({ installedVersions: [] });
    fake.on('download_version', () => {
      throw 'Version 1.21.4 not found in manifest';
    }).on('get_installed_versions', installedAnswer);
    const { p, shown } = page();
    await quickJoin(alpha, main, p);
    expect(shown).toEqual([text]);
    expect(fake.callsOf('launch_game')).toEqual([]);
  });

  it('sends the launch even while a game runs, and leaves its refusal to the game store', async () => {
    useGameStore.setState({ isGameRunning: true });
    fake.on('launch_game', () => {
      throw 'Game is already running';
    });
    const { p, shown } = page();
    await quickJoin(alpha, main, p);
    await flush();
    expect(p.onLaunchSent).toHaveBeenCalledOnce();
    expect(shown).toEqual([]);
    await waitFor(() => expect(useGameStore.getState().error).toBe('Game is already running'));
  });
});

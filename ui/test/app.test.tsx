import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { Suspense } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { AccountManager } from '@/accounts/AccountManager';
import { App, resetRouter } from '@/app/App';
import { aheadOfTime, preloadPages } from '@/app/pageCode';
import { resetStartCover } from '@/app/startCover';
import { useLogStore } from '@/console/logStore';
import { I18nProvider } from '@/i18n/I18nProvider';
import { useGameStore } from '@/stores/gameStore';
import { useProfileStore } from '@/stores/profileStore';
import { useSettingsStore } from '@/stores/settingsStore';
import { useVersionStore } from '@/stores/versionStore';
import { ToastProvider } from '@/toast/ToastProvider';
import type { Settings } from '@/bridge/commandMap.generated';
import { installFake, installRecorder, type FakeBridge } from './fakeBridge';

const initial = {
  settings: useSettingsStore.getState(),
  profiles: useProfileStore.getState(),
  versions: useVersionStore.getState(),
  game: useGameStore.getState(),
  log: useLogStore.getState(),
};

function resetStores() {
  useSettingsStore.setState(initial.settings, true);
  useProfileStore.setState(initial.profiles, true);
  useVersionStore.setState(initial.versions, true);
  useGameStore.setState(initial.game, true);
  useLogStore.setState(initial.log, true);
  AccountManager.reset();
  resetRouter();
  resetStartCover();
}

function mount(path = '/') {
  window.history.replaceState(null, '', path);
  return render(
    <I18nProvider>
      <ToastProvider>
        <App />
      </ToastProvider>
    </I18nProvider>,
  );
}

const navButton = (name: string) => screen.getByRole('button', { name: new RegExp(`^${name}$`) });

let fake: FakeBridge;
// Every page's code, loaded once before the tests as the layout fetches it ahead after the first
// page: the first test to open a page would otherwise also wait for its modules to be compiled,
// the slowest part of a visit on a loaded machine, and not what any test here checks.
beforeAll(() => preloadPages());
afterEach(() => vi.unstubAllGlobals());
beforeEach(() => {
  resetStores();
  fake = installFake();
  // The page's own requests to the maker's API never leave the test.
  vi.stubGlobal('fetch', () => Promise.reject(new Error('offline')));
  // A player who has set up before, with the system's Java: the Java set-up completes at once and
  // Home, with an account and a profile, sends nobody elsewhere.
  const profile = { id: 'Main', name: 'Main', accountId: '', version: '1.20.1', javaPath: 'auto', memory: 2048, createdAt: '' };
  fake
    .on('plugin:app|version', '2.2.0')
    .on('get_accounts', { accounts: [{ id: 'offline-z', type: 'OFFLINE', profile: { username: 'Zed', uuid: 'z' }, authState: 'offline', createdAt: '' }], activeAccountId: 'offline-z' })
    .on('get_profiles', [profile])
    .on('get_selected_profile', profile)
    .on('get_hardware_metadata', null)
    .on('is_game_running', false)
    .on('get_settings', { javaSetupComplete: true, useSystemJava: true } as Settings);
});

describe('interface shell', () => {
  it('keeps the update screen in front of Home until Home has its account to draw, then lets it go', async () => {
    let answer!: (v: unknown) => void;
    fake.on('get_accounts', () => new Promise((r) => (answer = r)));
    mount();
    await screen.findByTestId('page-home');
    // The check is over and Home is mounted, but its account is not read: the screen stays.
    await waitFor(() => expect(fake.callsOf('get_accounts').length).toBeGreaterThan(0));
    expect(screen.getByTestId('update-overlay')).toBeTruthy();
    answer({ accounts: [{ id: 'offline-z', type: 'OFFLINE', profile: { username: 'Zed', uuid: 'z' }, authState: 'offline', createdAt: '' }], activeAccountId: 'offline-z' });
    await waitFor(() => expect(screen.queryByTestId('update-overlay')).toBeNull());
    expect(screen.getByTestId('page-home').textContent).toContain('Zed');
  });

  it('shows the update screen first, then the pages, and fills the stores from the backend', async () => {
    mount();
    expect(screen.getByText('Checking for updates')).toBeTruthy();
    await screen.findByTestId('page-home');
    expect(screen.getByTestId('app-version').textContent).toBe('2.2.0');
    const sent = new Set(fake.calls.map((c) => c.cmd));
    for (const cmd of ['get_profiles', 'get_selected_profile', 'get_version_manifest', 'get_installed_versions', 'get_settings', 'is_game_running'] as const) {
      expect(sent.has(cmd), cmd).toBe(true);
    }
    // Subsystems that answer "not built yet" leave their text in the stores; the shell goes on.
    expect(useVersionStore.getState().error).toBe('Command get_installed_versions is not built yet');
  });

  it('navigates between the five pages and marks the active entry', async () => {
    mount();
    await screen.findByTestId('page-home');
    for (const [label, id] of [
      ['Profiles', 'page-profiles'],
      ['Accounts', 'page-accounts'],
      ['Partners', 'page-partners'],
      ['Settings', 'page-settings'],
      ['Home', 'page-home'],
    ]) {
      fireEvent.click(navButton(label));
      await screen.findByTestId(id);
      expect(navButton(label).getAttribute('aria-current')).toBe('page');
    }
    expect(window.location.pathname).toBe('/');
  });

  it('opens each page at its top, wherever the last one was scrolled to', async () => {
    mount('/settings');
    await screen.findByTestId('page-settings');
    const area = screen.getByTestId('page-area');
    area.scrollTop = 1212;
    fireEvent.scroll(area);
    fireEvent.click(navButton('Partners'));
    await screen.findByTestId('page-partners');
    expect(area.scrollTop).toBe(0);
  });

  it('opens a route directly, as after a reload', async () => {
    mount('/settings');
    await screen.findByTestId('page-settings');
    expect(navButton('Settings').getAttribute('aria-current')).toBe('page');
  });

  it('sends a path that names no page to Home, and marks Home alone', async () => {
    mount('/profiles/abc');
    await screen.findByTestId('page-home');
    expect(window.location.pathname).toBe('/');
    expect(navButton('Home').getAttribute('aria-current')).toBe('page');
    expect(navButton('Profiles').getAttribute('aria-current')).toBeNull();
  });

  it('toggles the console with Ctrl+L only', async () => {
    mount();
    await screen.findByTestId('page-home');
    fireEvent.keyDown(window, { key: 'L', ctrlKey: true, shiftKey: true });
    expect(screen.queryByTestId('log-viewer')).toBeNull();
    fireEvent.keyDown(window, { key: 'l', ctrlKey: true });
    expect(await screen.findByText('Select a profile and launch Minecraft to see logs')).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Escape' });
    await waitFor(() => expect(useLogStore.getState().isVisible).toBe(false));
  });

  it('switches the language, stores it and records the change once', async () => {
    const tracker = installRecorder();
    mount();
    await screen.findByTestId('page-home');
    const trigger = screen.getByRole('button', { name: 'Language EN' });
    expect(trigger.textContent).toContain('EN');
    fireEvent.keyDown(trigger, { key: 'Enter' });
    fireEvent.click(await screen.findByText('Deutsch'));
    await waitFor(() => expect(navButton('Start')).toBeTruthy());
    expect(localStorage.getItem('corvalith-language')).toBe('de');
    expect(document.documentElement.lang).toBe('de');
    expect(tracker.of('language_change')).toEqual([{ eventType: 'language_change', metadata: { fromLanguage: 'en', toLanguage: 'de' } }]);
    fireEvent.keyDown(screen.getByRole('button', { name: 'Sprache DE' }), { key: 'Enter' });
    fireEvent.click(await screen.findByText('Deutsch'));
    expect(tracker.of('language_change')).toHaveLength(1);
  });

  it('skips the other runtime checks after the first fails, and still detects Java, once', async () => {
    fake.on('detect_java_installations', []);
    mount();
    await screen.findByTestId('page-home');
    // The detection that follows the runtime checks is the start's last; an earlier one would be a second.
    await waitFor(() => {
      const cmds = fake.calls.map((c) => c.cmd);
      expect(cmds.indexOf('check_bundled_java')).toBeGreaterThanOrEqual(0);
      expect(cmds.lastIndexOf('detect_java_installations')).toBeGreaterThan(cmds.indexOf('check_bundled_java'));
    });
    expect(fake.callsOf('detect_java_installations')).toHaveLength(1);
    const cmds = fake.calls.map((c) => c.cmd);
    expect(cmds).toContain('check_bundled_java');
    expect(cmds).not.toContain('check_bundled_java_8');
    expect(cmds).not.toContain('check_bundled_neoforge_jdk21');
  });

  it('opens the console by itself when the game runs and the setting says so', async () => {
    fake.on('get_settings', { autoOpenConsole: true, javaSetupComplete: true, useSystemJava: true } as Settings).on('is_game_running', true).on('get_game_log', { lines: [], position: 0, truncated: false, fileSize: 0 });
    mount();
    await screen.findByTestId('page-home');
    expect(await screen.findByText('Waiting for log output...')).toBeTruthy();
  });

  it('shows "unknown" when the version query fails and the empty account menu', async () => {
    fake.on('get_accounts', { accounts: [] }).on('plugin:app|version', () => {
      throw 'denied';
    });
    mount();
    // Without an account Home hands over to the Accounts page; the bar stays.
    await screen.findByTestId('account-menu');
    await waitFor(() => expect(screen.getByTestId('app-version').textContent).toBe('unknown'));
    const menu = screen.getByTestId('account-menu');
    expect(menu.textContent).toContain('No Account');
    fireEvent.keyDown(menu, { key: 'Enter' });
    const list = await screen.findByRole('menu');
    expect(within(list).getByText('No accounts added')).toBeTruthy();
    fireEvent.click(within(list).getByText('Manage Accounts'));
    await screen.findByTestId('page-accounts');
  });

  it('keeps the active account when choosing one fails to save', async () => {
    const accounts = [
      { id: 'offline-a', type: 'OFFLINE', profile: { username: 'Alice', uuid: 'a' }, authState: 'offline', createdAt: '' },
      { id: 'offline-b', type: 'OFFLINE', profile: { username: 'Bob', uuid: 'b' }, authState: 'offline', createdAt: '' },
    ];
    fake.on('get_accounts', { accounts, activeAccountId: 'offline-a' });
    mount();
    await screen.findByTestId('page-home');
    const menu = screen.getByTestId('account-menu');
    await waitFor(() => expect(menu.textContent).toContain('Alice'));
    fireEvent.keyDown(menu, { key: 'Enter' });
    fireEvent.click(await screen.findByText('Bob'));
    await act(async () => {});
    expect(menu.textContent).toContain('Alice');
    expect(fake.callsOf('save_accounts')).toHaveLength(1);
  });
});

describe('pages fetched ahead', () => {
  it('renders a page whose code has arrived without its fallback', async () => {
    const { Page, preload } = aheadOfTime(async () => ({ default: () => <p>page</p> }));
    await preload();
    render(
      <Suspense fallback={<p>waiting</p>}>
        <Page />
      </Suspense>,
    );
    expect(screen.getByText('page')).toBeTruthy();
    expect(screen.queryByText('waiting')).toBeNull();
  });
});

describe('page code fetched again', () => {
  it('fetches a page again on its visit when its first fetch failed', async () => {
    let tries = 0;
    const { Page, preload } = aheadOfTime(async () => {
      if (++tries === 1) throw new Error('chunk not found');
      return { default: () => <p>page</p> };
    });
    await expect(preload()).rejects.toThrow('chunk not found');
    render(
      <Suspense fallback={<p>waiting</p>}>
        <Page />
      </Suspense>,
    );
    expect(await screen.findByText('page')).toBeTruthy();
    expect(tries).toBe(2);
  });
});

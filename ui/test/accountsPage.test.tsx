import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import type { Args } from '@/bridge/bridge';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AccountManager } from '@/accounts/AccountManager';
import type { Account, AccountsData } from '@/accounts/types';
import { I18nProvider } from '@/i18n/I18nProvider';
import Accounts from '@/pages/Accounts';
import { useProfileStore } from '@/stores/profileStore';
import { ToastProvider } from '@/toast/ToastProvider';
import type { Profile } from '@/bridge/commandMap.generated';
import { installFake, installRecorder, type FakeBridge } from './fakeBridge';

const profile: Profile = { id: 'P', name: 'P', accountId: '', version: '1.21.4', javaPath: 'auto', memory: 4096, createdAt: '2026-01-01T00:00:00Z', modLoader: null, modPreset: null };
const initialProfiles = useProfileStore.getState();

function offline(name: string): Account {
  return { id: `offline-${name}`, type: 'OFFLINE', profile: { username: name, uuid: name }, authState: 'offline', createdAt: '2026-01-01T00:00:00.000Z' };
}


let fake: FakeBridge;
let file: { data: AccountsData };
let router: ReturnType<typeof createMemoryRouter>;

async function mount(accounts: Account[] = [], profiles: Profile[] = [profile]) {
  file = { data: { accounts, ...(accounts[0] ? { activeAccountId: accounts[0].id } : {}) } };
  fake.on('get_accounts', () => structuredClone(file.data));
  fake.on('save_accounts', (a: Args) => void (file.data = structuredClone(a.accountsData as AccountsData)));
  fake.on('get_profiles', () => profiles);
  await AccountManager.getInstance().loadAccounts();
  router = createMemoryRouter(
    [
      { path: '/accounts', element: <Accounts /> },
      { path: '/profiles', element: <div data-testid="page-profiles" /> },
    ],
    { initialEntries: ['/accounts'] },
  );
  render(
    <I18nProvider>
      <ToastProvider>
        <RouterProvider router={router} />
      </ToastProvider>
    </I18nProvider>,
  );
  await screen.findByTestId('page-accounts');
}

beforeEach(() => {
  for (const f of ['log', 'debug', 'warn', 'error'] as const) vi.spyOn(console, f).mockImplementation(() => {});
  vi.stubGlobal('fetch', vi.fn(async () => new Response('{}', { status: 200 })));
  AccountManager.reset();
  useProfileStore.setState(initialProfiles, true);
  fake = installFake();
  installRecorder();
  fake.on('open_browser_url', null);
});
afterEach(() => vi.unstubAllGlobals());

// Every place that shows the page's error (the banner, an open dialog's copy): shown once.
const pageError = () => {
  const shown = [...screen.queryAllByTestId('accounts-error'), ...screen.queryAllByTestId('dialog-error')].map((e) => e.textContent);
  return shown.length ? shown.join(' | ') : null;
};

function openOffline() {
  fireEvent.click(screen.getByTestId(screen.queryByTestId('quick-offline') ? 'quick-offline' : 'method-offline'));
  return screen.getByTestId('offline-dialog');
}

describe('adding a local profile', () => {
  it.each([
    ['ab', 'Username must be at least 3 characters'],
    ['a-b-c', 'Username can only contain letters, numbers, and underscores'],
    ['  ', 'Username must be at least 3 characters'],
    ['    ', 'Username can only contain letters, numbers, and underscores'],
    [' abc', 'Username can only contain letters, numbers, and underscores'],
  ])('%j shows %j and keeps Add Account disabled', async (name, text) => {
    await mount();
    const dialog = openOffline();
    fireEvent.change(within(dialog).getByLabelText('Username'), { target: { value: name } });
    expect(within(dialog).getByRole('alert').textContent).toBe(text);
    expect((within(dialog).getByRole('button', { name: 'Add Account' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('cuts a name to 16 characters', async () => {
    await mount();
    const dialog = openOffline();
    fireEvent.change(within(dialog).getByLabelText('Username'), { target: { value: 'abcdefghijklmnopq' } });
    expect((within(dialog).getByLabelText('Username') as HTMLInputElement).value).toBe('abcdefghijklmnop');
    expect(within(dialog).getByTestId('username-count').textContent).toMatch(/^16\/16 /);
  });

  it('adds the first account, shows the notice and leads to the Profiles page when no profile exists', async () => {
    await mount([], []);
    const dialog = openOffline();
    fireEvent.change(within(dialog).getByLabelText('Username'), { target: { value: 'Steve' } });
    fireEvent.submit(within(dialog).getByLabelText('Username'));
    expect(await screen.findByText('Account added successfully!')).toBeTruthy();
    await screen.findByTestId('page-profiles');
    expect(router.state.location.pathname).toBe('/profiles');
    expect(file.data.accounts.map((a) => a.profile.username)).toEqual(['Steve']);
  });

  it('stays on the page when profiles exist', async () => {
    await mount([offline('Alice')]);
    const dialog = openOffline();
    fireEvent.change(within(dialog).getByLabelText('Username'), { target: { value: 'Steve' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Add Account' }));
    await waitFor(() => expect(screen.queryByTestId('offline-dialog')).toBeNull());
    expect(screen.getAllByTestId('account-card')).toHaveLength(2);
    await act(async () => {});
    expect(router.state.location.pathname).toBe('/accounts');
  });

  it('refuses a 21st account through the dialog', async () => {
    await mount(Array.from({ length: 20 }, (_, i) => offline(`Player${i}`)));
    const dialog = openOffline();
    fireEvent.change(within(dialog).getByLabelText('Username'), { target: { value: 'OneMore' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Add Account' }));
    await waitFor(() => expect(pageError()).toBe('Maximum of 20 accounts reached. Please delete an account before adding a new one.'));
    expect(fake.callsOf('save_accounts')).toHaveLength(0);
  });
});

describe('signing in with Microsoft', () => {
  function startSignIn() {
    fireEvent.click(screen.getByTestId(screen.queryByTestId('quick-microsoft') ? 'quick-microsoft' : 'method-microsoft'));
    const dialog = screen.getByTestId('microsoft-dialog');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Sign in with Microsoft' }));
    return dialog;
  }

  beforeEach(() => fake.on('generate_oauth_url', { url: 'https://login.example/authorize', state: 'S'.repeat(32), code_verifier: 'V'.repeat(64) }));

  it('shows nothing when the window is closed, and the timeout with its text', async () => {
    await mount();
    fake.on('open_oauth_webview', () => {
      throw 'Authentication cancelled';
    });
    startSignIn();
    await waitFor(() => expect(fake.callsOf('open_oauth_webview')).toHaveLength(1));
    await act(async () => {});
    expect(pageError()).toBeNull();
    expect(fake.callsOf('open_oauth_webview')[0]).toMatchObject({ oauthUrl: 'https://login.example/authorize', expectedState: 'S'.repeat(32) });
    fake.on('open_oauth_webview', () => {
      throw 'Authentication timeout - please try again';
    });
    const again = screen.getByRole('button', { name: 'Sign in with Microsoft' }) as HTMLButtonElement;
    await waitFor(() => expect(again.disabled).toBe(false));
    fireEvent.click(again);
    await waitFor(() => expect(pageError()).toBe('Authentication failed: Authentication timeout - please try again'));
  });

  it('opens "Minecraft Not Found" for an account without the game, whose second button reopens the sign-in', async () => {
    await mount();
    fake
      .on('open_oauth_webview', 'code')
      .on('exchange_code_for_tokens', { access_token: 'a' })
      .on('authenticate_xbox_live', { Token: 't' })
      .on('authenticate_xsts', { Token: 't', DisplayClaims: { xui: [{ uhs: 'h' }] } })
      .on('authenticate_minecraft', { access_token: 'g', expires_in: 10 })
      .on('fetch_minecraft_profile', () => {
        throw 'Minecraft profile fetch failed: 404 Not Found - {"error":"NOT_FOUND"}';
      });
    startSignIn();
    const noGame = await screen.findByTestId('no-game-dialog');
    expect(screen.queryByTestId('microsoft-dialog')).toBeNull();
    expect(pageError()).toBeNull();
    fireEvent.click(within(noGame).getByRole('button', { name: 'Try Another Account' }));
    await screen.findByTestId('microsoft-dialog');
  });

  it('can still complete by hand with the code of a sign-in window that did not finish', async () => {
    await mount();
    fake.on('open_oauth_webview', () => {
      throw 'Authentication cancelled';
    });
    const dialog = startSignIn();
    await waitFor(() => expect((within(dialog).getByRole('button', { name: 'Sign in with Microsoft' }) as HTMLButtonElement).disabled).toBe(false));
    fake.on('exchange_code_for_tokens', () => {
      throw 'OAuth token exchange failed - Status: 400';
    });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Advanced Options' }));
    fireEvent.change(within(dialog).getByLabelText('Authorization Code (Manual)'), { target: { value: '  M.C123  ' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Complete Login Manually' }));
    await waitFor(() => expect(pageError()).toBe('Login failed: OAuth token exchange failed - Status: 400'));
    expect(fake.callsOf('exchange_code_for_tokens')).toEqual([{ authCode: 'M.C123', codeVerifier: 'V'.repeat(64) }]);
  });

  it('fails a manual completion before any sign-in with the verifier rule', async () => {
    await mount();
    fireEvent.click(screen.getByTestId('quick-microsoft'));
    const dialog = screen.getByTestId('microsoft-dialog');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Advanced Options' }));
    fireEvent.change(within(dialog).getByLabelText('Authorization Code (Manual)'), { target: { value: 'abc' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Complete Login Manually' }));
    await waitFor(() => expect(pageError()).toBe('Login failed: Code verifier is required for token exchange'));
  });
});

describe('the account list', () => {
  it('makes an account active, removes one after confirming, and clears the skin cache with the right notice', async () => {
    await mount([offline('Alice'), offline('Bob')]);
    const bob = screen.getAllByTestId('account-card')[1];
    fireEvent.click(within(bob).getByRole('button', { name: 'Set Active' }));
    await waitFor(() => expect(file.data.activeAccountId).toBe('offline-Bob'));
    await waitFor(() => expect(within(screen.getAllByTestId('account-card')[1]).queryByTestId('active-badge')).toBeTruthy());

    fireEvent.click(within(screen.getAllByTestId('account-card')[0]).getByRole('button', { name: 'Remove Account' }));
    const confirm = screen.getByRole('dialog', { name: 'Remove Account' });
    expect(confirm.textContent).toContain('Are you sure you want to remove the account "Alice"? This action cannot be undone.');
    fireEvent.click(within(confirm).getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(screen.getAllByTestId('account-card')).toHaveLength(1));
    expect(file.data.accounts.map((a) => a.id)).toEqual(['offline-Bob']);
    // The question closes once the removal has answered; until then it holds the page.
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());

    fake.on('clear_skin_loader_cache', 1);
    fireEvent.click(screen.getByRole('button', { name: /Clear cache/ }));
    expect(await screen.findByText('Skin & cape cache cleared for 1 profile')).toBeTruthy();
    fake.on('clear_skin_loader_cache', 3);
    fireEvent.click(screen.getByRole('button', { name: /Clear cache/ }));
    expect(await screen.findByText('Skin & cape cache cleared for 3 profiles')).toBeTruthy();
    fake.on('clear_skin_loader_cache', 0);
    fireEvent.click(screen.getByRole('button', { name: /Clear cache/ }));
    expect(await screen.findByText('No profiles found to clear')).toBeTruthy();
  });
});

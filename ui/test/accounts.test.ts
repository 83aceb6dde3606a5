import { createHash } from 'node:crypto';
import type { Args } from '@/bridge/bridge';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AccountManager } from '@/accounts/AccountManager';
import { readTokenSet } from '@/accounts/MicrosoftAuthProvider';
import { legacyOfflineUuid, offlineUuid, sha1 } from '@/accounts/offlineId';
import type { Account, AccountsData } from '@/accounts/types';
import { flush, installFake, installRecorder, type FakeBridge, type RecordingTracker } from './fakeBridge';
import { WAIT } from './limits';

const NOW = 1_800_000_000; // seconds

function offline(name: string, id = `offline-${offlineUuid(name)}`): Account {
  return { id, type: 'OFFLINE', profile: { username: name, uuid: id.slice(8) }, authState: 'offline', createdAt: '2026-01-01T00:00:00.000Z' };
}

function microsoft(name: string, over: Partial<Account> = {}, tokens: Partial<NonNullable<Account['tokens']>> = {}): Account {
  return {
    id: `microsoft-${name}-uuid`,
    type: 'MICROSOFT',
    profile: { username: name, uuid: `${name}-uuid`, skinUrl: 'http://textures.minecraft.net/texture/old', activeSkinUrl: 'https://files.corvalith.app/textures/storage/A/A_skin_2.png' },
    authState: 'authenticated',
    tokens: { refreshToken: 'refresh-secret', accessToken: 'access-secret', expiresAt: NOW + 3600, ...tokens },
    createdAt: '2025-05-05T05:05:05.000Z',
    ...over,
  };
}

/** A backend holding accounts.json in memory, as get_accounts and save_accounts see it. */
function withFile(fake: FakeBridge, initial: AccountsData) {
  const file = { data: structuredClone(initial) };
  fake.on('get_accounts', () => structuredClone(file.data));
  fake.on('save_accounts', (a: Args) => void (file.data = structuredClone(a.accountsData as AccountsData)));
  return file;
}

/** The sign-in chain's backend steps, answering for the player `name`. */
function withChain(fake: FakeBridge, name: string, answer: Record<string, string> = { access_token: 'ms-access', refresh_token: 'ms-refresh-2', expires_in: '3600' }) {
  fake
    .on('exchange_code_for_tokens', answer)
    .on('refresh_microsoft_tokens', answer)
    .on('authenticate_xbox_live', { Token: 'xbl-token', DisplayClaims: { xui: [{ uhs: 'xbl-hash' }] } })
    .on('authenticate_xsts', { Token: 'xsts-token', DisplayClaims: { xui: [{ uhs: 'xsts-hash' }] } })
    .on('authenticate_minecraft', { username: 'x', access_token: 'game-access', token_type: 'Bearer', expires_in: 86400 })
    .on('fetch_minecraft_profile', {
      id: `${name}-uuid`,
      name,
      skins: [
        { state: 'INACTIVE', url: 'http://textures.minecraft.net/texture/nope' },
        { state: 'ACTIVE', url: 'http://textures.minecraft.net/texture/new' },
      ],
      capes: [],
    });
}

let fake: FakeBridge;
let tracker: RecordingTracker;
let store: AccountManager;
beforeEach(() => {
  vi.spyOn(Date, 'now').mockReturnValue(NOW * 1000);
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  // The registration with the maker's API goes nowhere in these tests.
  vi.stubGlobal('fetch', vi.fn(async () => new Response('{}', { status: 200 })));
  AccountManager.reset();
  fake = installFake();
  tracker = installRecorder();
  store = AccountManager.getInstance();
});
afterEach(() => vi.unstubAllGlobals());

describe('offline identifiers', () => {
  it('keep the older 32-bit form readable: abc gives 50797d94-5079-37d9-4-50797d94', () => {
    expect(legacyOfflineUuid('abc')).toBe('50797d94-5079-37d9-4-50797d94');
    // The form that made two names one account.
    expect(legacyOfflineUuid('AaPlayer')).toBe(legacyOfflineUuid('BBPlayer'));
  });

  it.each(['abc', 'AaPlayer', 'BBPlayer', 'Steve_123', 'Ünïcødé', 'x'.repeat(200)])('name %s gets the SHA-1 name UUID the backend makes', (name) => {
    const d = createHash('sha1').update(`OfflinePlayer:${name}`).digest();
    d[6] = (d[6] & 0x0f) | 0x30;
    d[8] = (d[8] & 0x3f) | 0x80;
    const h = d.subarray(0, 16).toString('hex');
    expect(offlineUuid(name)).toBe(`${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`);
  });

  it('hash like the reference SHA-1 across block boundaries', () => {
    for (const n of [0, 1, 55, 56, 63, 64, 65, 119, 120, 1000]) {
      const bytes = new Uint8Array(n).map((_, i) => (i * 7 + 3) & 255);
      expect(Buffer.from(sha1(bytes)).toString('hex'), `${n} bytes`).toBe(createHash('sha1').update(bytes).digest('hex'));
    }
  });

  it('keep two names that the older hash merged as two accounts', async () => {
    const file = withFile(fake, { accounts: [] });
    await store.addAccount('OFFLINE', 'AaPlayer');
    await store.addAccount('OFFLINE', 'BBPlayer');
    expect(file.data.accounts.map((a) => a.profile.username)).toEqual(['AaPlayer', 'BBPlayer']);
    expect(new Set(file.data.accounts.map((a) => a.id)).size).toBe(2);
  });

  it('find a record stored under the older identifier by its name, and keep its id and uuid', async () => {
    const old = offline('AaPlayer', `offline-${legacyOfflineUuid('AaPlayer')}`);
    const file = withFile(fake, { accounts: [old], activeAccountId: old.id });
    await store.loadAccounts();
    const again = await store.addAccount('OFFLINE', 'AaPlayer');
    expect(again.id).toBe(old.id);
    expect(again.profile.uuid).toBe(old.profile.uuid);
    // The other name with the same old hash is another player.
    await store.addAccount('OFFLINE', 'BBPlayer');
    expect(file.data.accounts.map((a) => [a.profile.username, a.id === old.id])).toEqual([
      ['AaPlayer', true],
      ['BBPlayer', false],
    ]);
    expect(file.data.activeAccountId).toBe(old.id);
  });
});

describe('account store', () => {
  it('makes the first account active, not the second, and replaces a name added again', async () => {
    const file = withFile(fake, { accounts: [] });
    const first = await store.addAccount('OFFLINE', 'Alice');
    expect(first).toMatchObject({ id: `offline-${offlineUuid('Alice')}`, type: 'OFFLINE', authState: 'offline', profile: { username: 'Alice' } });
    await store.addAccount('OFFLINE', 'Bob');
    expect(file.data.activeAccountId).toBe(first.id);
    vi.mocked(Date.now).mockReturnValue((NOW + 60) * 1000);
    await store.addAccount('OFFLINE', 'Alice');
    expect(file.data.accounts.map((a) => a.profile.username)).toEqual(['Alice', 'Bob']);
    expect(file.data.accounts[0].createdAt).toBe(new Date((NOW + 60) * 1000).toISOString());
    expect(tracker.of('account_add').map((e) => e.metadata)).toEqual([
      { accountType: 'OFFLINE', isFirstAccount: true },
      { accountType: 'OFFLINE', isFirstAccount: false },
    ]);
    await vi.waitFor(() => {
      const posts = vi.mocked(fetch).mock.calls.map((c) => String(c[0]));
      expect(posts.filter((u) => u.endsWith('/api/register/Alice'))).toHaveLength(2);
    }, WAIT);
  });

  it.each([
    ['OFFLINE', '', 'Username required for offline account'],
    ['MICROSOFT', 'x', 'Microsoft accounts must be created through login flow'],
    ['MOJANG', 'x', 'Unknown account type: MOJANG'],
  ])('refuses to add %s %j', async (type, name, text) => {
    withFile(fake, { accounts: [] });
    await expect(store.addAccount(type, name)).rejects.toThrow(text);
  });

  it('makes the first remaining account active after removing the active one, and leaves the key out when none remains', async () => {
    const [a, b] = [offline('Alice'), offline('Bob')];
    const file = withFile(fake, { accounts: [a, b], activeAccountId: a.id });
    await store.loadAccounts();
    await store.removeAccount(a.id);
    expect(file.data).toEqual({ accounts: [b], activeAccountId: b.id });
    await store.removeAccount(b.id);
    expect(file.data).toEqual({ accounts: [] });
    expect('activeAccountId' in file.data).toBe(false);
    await expect(store.removeAccount('nobody')).rejects.toThrow('Account nobody not found');
  });

  it('answers no active account when the active id names no record', async () => {
    withFile(fake, { accounts: [offline('Alice')], activeAccountId: 'offline-gone' });
    await store.loadAccounts();
    expect(store.getActiveAccount()).toBeNull();
  });

  it('refuses to make active an account whose token expired and cannot be refreshed', async () => {
    const stale = microsoft('Max', {}, { expiresAt: NOW - 10, refreshToken: '' });
    withFile(fake, { accounts: [stale] });
    await store.loadAccounts();
    await expect(store.setActiveAccount(stale.id)).rejects.toThrow(`Account ${stale.id} is not valid`);
    await expect(store.refreshAccountIfNeeded(stale)).rejects.toThrow('Account needs refresh but no refresh token available');
  });

  it.each([
    [NOW + 300, true],
    [NOW + 301, false],
    [NOW - 1, true],
  ])('a token expiring at %i needs a refresh: %s', (expiresAt, want) => {
    expect(store.needsRefresh(microsoft('Max', {}, { expiresAt }))).toBe(want);
  });

  it('serialises saves in the order of the changes, so quick changes never undo each other', async () => {
    const [a, b, c] = [offline('Alice'), offline('Bob'), offline('Cleo')];
    const writes: AccountsData[] = [];
    const delays = [40, 5, 5];
    const file = { data: { accounts: [a, b, c], activeAccountId: a.id } as AccountsData };
    fake.on('get_accounts', () => structuredClone(file.data));
    fake.on('save_accounts', async (args: Args) => {
      await new Promise((r) => setTimeout(r, delays[writes.length] ?? 0));
      file.data = structuredClone(args.accountsData as AccountsData);
      writes.push(file.data);
    });
    await store.loadAccounts();
    // Three changes at once; the first save is the slowest.
    await Promise.all([store.setActiveAccount(b.id), store.removeAccount(c.id), store.addAccount('OFFLINE', 'Dana'), store.loadAccounts()]);
    expect(writes.map((w) => w.accounts.map((x) => x.profile.username).join(','))).toEqual(['Alice,Bob,Cleo', 'Alice,Bob', 'Alice,Bob,Dana']);
    expect(file.data.activeAccountId).toBe(b.id);
    expect(store.getAccounts().map((x) => x.profile.username)).toEqual(['Alice', 'Bob', 'Dana']);
  });

  it('keeps a failed save in memory for the next save, and tells the caller', async () => {
    const [a, b] = [offline('Alice'), offline('Bob')];
    const file = withFile(fake, { accounts: [a, b], activeAccountId: a.id });
    await store.loadAccounts();
    fake.on('save_accounts', () => {
      throw 'disk full';
    });
    await expect(store.setActiveAccount(b.id)).rejects.toBe('disk full');
    expect(store.getSnapshot().activeAccountId).toBe(a.id);
    withFile(fake, file.data);
    fake.on('save_accounts', (x: Args) => void (file.data = x.accountsData as AccountsData));
    await store.saveAccounts();
    expect(file.data.activeAccountId).toBe(b.id);
  });

  it('loads an empty list when the backend cannot be read', async () => {
    await store.loadAccounts();
    expect(store.getAccounts()).toEqual([]);
    expect(console.warn).toHaveBeenCalledWith('Failed to load accounts, using empty data:', expect.anything());
  });
});

describe('sign-in and refresh', () => {
  it('runs the chain with the XSTS user hash and builds the record, logging no token', async () => {
    withChain(fake, 'Max');
    const provider = store.getProviderByType('MICROSOFT')!;
    await expect(provider.login(' code ')).rejects.toThrow('Code verifier is required for token exchange');
    const account = await provider.login('  the-code  ', 'verifier-64');
    expect(fake.callsOf('exchange_code_for_tokens')).toEqual([{ authCode: 'the-code', codeVerifier: 'verifier-64' }]);
    expect(fake.callsOf('authenticate_xsts')).toEqual([{ xblToken: 'xbl-token' }]);
    expect(fake.callsOf('authenticate_minecraft')).toEqual([{ xstsToken: 'xsts-token', userHash: 'xsts-hash' }]);
    expect(fake.callsOf('fetch_minecraft_profile')).toEqual([{ accessToken: 'game-access' }]);
    expect(account).toMatchObject({
      id: 'microsoft-Max-uuid',
      type: 'MICROSOFT',
      authState: 'authenticated',
      profile: { username: 'Max', uuid: 'Max-uuid', skinUrl: 'http://textures.minecraft.net/texture/new' },
      tokens: { refreshToken: 'ms-refresh-2', accessToken: 'game-access', expiresAt: NOW + 86400 },
    });
    expect(account.profile.capeUrl).toBeUndefined();
    const lines = [console.log, console.error].flatMap((f) => vi.mocked(f).mock.calls.flat().map(String)).join('\n');
    for (const secret of ['the-code', 'verifier-64', 'ms-access', 'ms-refresh-2', 'xbl-token', 'xsts-token', 'game-access']) expect(lines).not.toContain(secret);
  });

  it('reads a token answer with defaults', () => {
    expect(readTokenSet({ access_token: 'a' }, 'old')).toEqual({ access_token: 'a', refresh_token: 'old', expires_in: 3600, token_type: 'Bearer' });
    expect(readTokenSet({ access_token: 'a', refresh_token: 'new', expires_in: '60', token_type: 'X' }, 'old')).toMatchObject({ refresh_token: 'new', expires_in: 60, token_type: 'X' });
  });

  it('keeps every other field of the account through a refresh, also one changed while it ran', async () => {
    const due = microsoft('Max', { lastUsedAt: '2025-06-06T00:00:00.000Z' }, { expiresAt: NOW + 100 });
    const file = withFile(fake, { accounts: [due], activeAccountId: due.id });
    await store.loadAccounts();
    withChain(fake, 'Max', { access_token: 'ms-access', expires_in: '3600' });
    let release!: () => void;
    fake.on('authenticate_xbox_live', () => new Promise((r) => (release = () => r({ Token: 'xbl-token' }))));
    fake.on('update_account_active_skin', (a: Args) => {
      file.data.accounts[0].profile.activeSkinUrl = a.skinUrl as string;
    });
    const refreshing = store.refreshAccountIfNeeded(due);
    await flush(10);
    // The skins dialog chooses another skin while the refresh is on the network.
    await store.updateActiveSkin(due.id, 'https://files.corvalith.app/textures/storage/A/A_skin_3.png');
    release();
    const fresh = await refreshing;
    expect(fresh).toMatchObject({
      id: due.id,
      createdAt: due.createdAt,
      authState: 'authenticated',
      profile: { username: 'Max', skinUrl: 'http://textures.minecraft.net/texture/new', activeSkinUrl: 'https://files.corvalith.app/textures/storage/A/A_skin_3.png' },
      // No refresh token in the answer: the old one stays.
      tokens: { refreshToken: 'refresh-secret', accessToken: 'game-access', expiresAt: NOW + 86400 },
      lastUsedAt: new Date(NOW * 1000).toISOString(),
    });
    expect(file.data.accounts[0]).toEqual(fresh);
  });

  it('fails a refresh that cannot finish without changing what is stored', async () => {
    const due = microsoft('Max', {}, { expiresAt: NOW });
    const file = withFile(fake, { accounts: [due], activeAccountId: due.id });
    await store.loadAccounts();
    fake.on('refresh_microsoft_tokens', () => {
      throw 'Failed to send refresh token request: timeout';
    });
    await expect(store.refreshAccountIfNeeded(due)).rejects.toThrow('Failed to refresh authentication. Please re-authenticate.');
    expect(fake.callsOf('save_accounts')).toHaveLength(0);
    expect(file.data.accounts[0]).toEqual(due);
    // A fresh token is answered as it is, without a call.
    const fine = microsoft('Max');
    expect(await store.refreshAccountIfNeeded(fine)).toBe(fine);
  });

  it('refreshes expired accounts once, at the first initialisation, and saves once', async () => {
    const expired = microsoft('Max', { authState: 'expired' }, { expiresAt: NOW - 100 });
    const broken = microsoft('Ann', { authState: 'expired' }, { expiresAt: NOW - 100 });
    const file = withFile(fake, { accounts: [expired, offline('Alice'), broken] });
    withChain(fake, 'Max');
    fake.on('refresh_microsoft_tokens', (a: Args) => {
      if (a.refreshToken !== 'refresh-secret') throw 'no';
      return { access_token: 'ms-access' };
    });
    file.data.accounts[2].tokens!.refreshToken = 'other';
    await Promise.all([store.initialize(), store.initialize()]);
    await store.initialize();
    expect(fake.callsOf('refresh_microsoft_tokens')).toHaveLength(2);
    expect(fake.callsOf('save_accounts')).toHaveLength(1);
    expect(file.data.accounts.map((a) => a.authState)).toEqual(['authenticated', 'offline', 'expired']);
    expect(file.data.accounts[0].profile.activeSkinUrl).toBe(expired.profile.activeSkinUrl);
    expect(store.isInitialized()).toBe(true);
  });
});

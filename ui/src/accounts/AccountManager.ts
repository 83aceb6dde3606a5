import { Analytics } from '@/analytics/Analytics';
import { getAccounts, saveAccounts, updateAccountActiveSkin } from '@/services/accounts';
import { apiRequest } from './apiRequest';
import { MicrosoftAuthProvider, mergeRefreshed } from './MicrosoftAuthProvider';
import { legacyOfflineAccountId } from './offlineId';
import { OfflineAuthProvider } from './OfflineAuthProvider';
import { nowIso, type Account, type AccountsData, type AccountType, type AuthProvider } from './types';

export * from './types';

const REFRESH_FAILED = 'Failed to refresh authentication. Please re-authenticate.';

function readData(d: AccountsData | null | undefined): AccountsData {
  const accounts = Array.isArray(d?.accounts) ? d.accounts : [];
  return d?.activeAccountId ? { accounts, activeAccountId: d.activeAccountId } : { accounts };
}

/**
 * The interface's account store: the whole of accounts.json in memory, changed here and written
 * back whole.
 *
 * Every change and every reload runs as one task of a queue, in the order the operations were
 * made: a task reads the list as the task before it left it and saves it before the next task
 * starts, so two quick changes never overwrite each other and a reload never undoes a pending
 * change. Network work (sign-in, refresh) runs outside the queue; only its result is queued.
 *
 * Views read a published copy that moves on when a task succeeds (or a reload ends), through
 * `subscribe`; a failed save keeps the change in memory, for the next save, without showing it.
 */
export class AccountManager {
  private static instance: AccountManager | undefined;

  readonly providers: ReadonlyMap<AccountType, AuthProvider>;
  private data: AccountsData = { accounts: [] };
  private published: AccountsData = this.data;
  private initialized = false;
  private firstInit: Promise<void> | undefined;
  private tail: Promise<unknown> = Promise.resolve();
  private readonly listeners = new Set<() => void>();

  private constructor() {
    this.providers = new Map<AccountType, AuthProvider>([
      ['OFFLINE', new OfflineAuthProvider()],
      ['MICROSOFT', new MicrosoftAuthProvider()],
    ]);
  }

  static getInstance(): AccountManager {
    return (AccountManager.instance ??= new AccountManager());
  }

  /** For tests: the next getInstance makes a fresh store. */
  static reset(): void {
    AccountManager.instance = undefined;
  }

  // --- views ---

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** The data as last published; the same object until the next publication. */
  getSnapshot = (): AccountsData => this.published;

  /** Publishes the data in memory to the views. */
  publish(): void {
    if (this.published === this.data) return;
    this.published = this.data;
    for (const l of [...this.listeners]) l();
  }

  isInitialized(): boolean {
    return this.initialized;
  }

  getAccounts(): Account[] {
    return [...this.data.accounts];
  }

  getAccount(id: string): Account | undefined {
    return this.data.accounts.find((a) => a.id === id);
  }

  getActiveAccount(): Account | null {
    const id = this.data.activeAccountId;
    return (id && this.data.accounts.find((a) => a.id === id)) || null;
  }

  getProvider(account: Account): AuthProvider | undefined {
    return this.providers.get(account.type);
  }

  getProviderByType(type: string): AuthProvider | undefined {
    return this.providers.get(type as AccountType);
  }

  isAccountValid(account: Account): boolean {
    return this.getProvider(account)?.isValid(account) ?? false;
  }

  needsRefresh(account: Account): boolean {
    return this.getProvider(account)?.needsRefresh?.(account) ?? false;
  }

  // --- loading and saving ---

  /** The first call loads and refreshes expired accounts; later calls only load. */
  async initialize(): Promise<void> {
    if (!this.firstInit) {
      this.firstInit = (async () => {
        await this.loadAccounts();
        await this.refreshExpiredAccounts();
        this.initialized = true;
      })();
      return this.firstInit;
    }
    await this.firstInit.catch(() => {});
    await this.loadAccounts();
  }

  loadAccounts(): Promise<void> {
    return this.serial(async () => {
      try {
        this.data = readData(await getAccounts());
      } catch (e) {
        console.warn('Failed to load accounts, using empty data:', e);
        this.data = { accounts: [] };
      }
    }, true);
  }

  saveAccounts(): Promise<void> {
    return this.serial(() => this.write());
  }

  // --- changes ---

  /** Makes and stores an offline account; the stored record is answered. */
  async addAccount(type: string, username: string): Promise<Account> {
    const provider = this.getProviderByType(type);
    if (!provider) throw new Error(`Unknown account type: ${type}`);
    if (!(provider instanceof OfflineAuthProvider)) throw new Error('Microsoft accounts must be created through login flow');
    if (!username) throw new Error('Username required for offline account');
    return this.store(provider.createAccount(username));
  }

  /** Stores an account that the sign-in chain made. */
  async addExistingAccount(account: Account): Promise<void> {
    await this.store(account);
  }

  removeAccount(id: string): Promise<void> {
    return this.serial(async () => {
      const account = this.getAccount(id);
      if (!account) throw new Error(`Account ${id} not found`);
      if (account.authState === 'authenticated') await this.getProvider(account)?.logout(account);
      const accounts = this.data.accounts.filter((a) => a.id !== id);
      const activeAccountId = this.data.activeAccountId === id ? accounts[0]?.id : this.data.activeAccountId;
      this.data = readData({ accounts, activeAccountId });
      await this.write();
    });
  }

  setActiveAccount(id: string): Promise<void> {
    return this.serial(async () => {
      const account = this.getAccount(id);
      if (!account) throw new Error(`Account ${id} not found`);
      if (!this.isAccountValid(account)) throw new Error(`Account ${id} is not valid`);
      const lastUsedAt = nowIso();
      this.data = { accounts: this.data.accounts.map((a) => (a.id === id ? { ...a, lastUsedAt } : a)), activeAccountId: id };
      await this.write();
    });
  }

  /**
   * Sets or clears an account's chosen custom skin through the backend, then reloads, so that the
   * next save keeps the backend's change.
   */
  updateActiveSkin(accountId: string, skinUrl: string | null): Promise<void> {
    return this.serial(async () => {
      await updateAccountActiveSkin(accountId, skinUrl);
      this.data = readData(await getAccounts());
    });
  }

  /** The account as it is, or with new tokens when they expire within the refresh window. */
  async refreshAccountIfNeeded(account: Account): Promise<Account> {
    const provider = this.getProvider(account);
    if (!provider) throw new Error(`Unknown account type: ${account.type}`);
    if (!provider.needsRefresh || !provider.canRefresh || !provider.needsRefresh(account)) return account;
    if (!provider.canRefresh(account)) throw new Error('Account needs refresh but no refresh token available');
    let fresh: Account;
    try {
      fresh = await provider.refresh(account);
    } catch (e) {
      console.error('Token refresh failed:', e);
      throw new Error(REFRESH_FAILED);
    }
    if (fresh.authState === 'expired') {
      console.error(`Token refresh of ${account.id} left it expired`);
      throw new Error(REFRESH_FAILED);
    }
    return this.serial(async () => {
      const current = this.getAccount(account.id);
      if (!current) return fresh;
      const merged = mergeRefreshed(current, fresh);
      this.data = { ...this.data, accounts: this.data.accounts.map((a) => (a.id === merged.id ? merged : a)) };
      await this.write();
      return merged;
    });
  }

  /** Refreshes, one after another, the expired accounts that hold tokens; saves once. */
  async refreshExpiredAccounts(): Promise<void> {
    const results: Account[] = [];
    for (const account of this.data.accounts) {
      if (account.authState !== 'expired' || !account.tokens) continue;
      try {
        const provider = this.getProvider(account);
        if (provider) results.push(await provider.refresh(account));
      } catch (e) {
        console.error(`Failed to refresh account ${account.id}:`, e);
      }
    }
    if (results.length === 0) return;
    await this.serial(async () => {
      let replaced = false;
      const accounts = this.data.accounts.map((a) => {
        const fresh = results.find((r) => r.id === a.id);
        if (!fresh) return a;
        replaced = true;
        return fresh.authState === 'expired' ? { ...a, authState: 'expired' as const } : mergeRefreshed(a, fresh);
      });
      if (!replaced) return;
      this.data = { ...this.data, accounts };
      await this.write();
    });
  }

  /** Registers a player name with the maker's API; nothing of it reaches the user. */
  async registerAccountWithApi(username: string): Promise<void> {
    try {
      await apiRequest(`/api/register/${encodeURIComponent(username)}`, { method: 'POST' });
      console.debug(`Registered account "${username}" with API`);
    } catch (e) {
      console.warn('Failed to register account with API:', e);
    }
    try {
      await apiRequest('/api/corvalith/ping', { method: 'POST', body: JSON.stringify({ username }) });
      console.debug(`Pinged API for account "${username}"`);
    } catch (e) {
      console.warn('Failed to ping API for account:', e);
    }
  }

  // --- inside ---

  // Replaces the record with the same id, or an offline record of the same name stored under the
  // older identifier (which keeps its id and uuid: profiles and game saves refer to them);
  // else appends it, making the first record active.
  private store(record: Account): Promise<Account> {
    return this.serial(async () => {
      const accounts = [...this.data.accounts];
      let at = accounts.findIndex((a) => a.id === record.id);
      if (at < 0 && record.type === 'OFFLINE') {
        const legacyId = legacyOfflineAccountId(record.profile.username);
        at = accounts.findIndex((a) => a.type === 'OFFLINE' && a.id === legacyId && a.profile.username === record.profile.username);
      }
      let stored = record;
      if (at >= 0) {
        const old = accounts[at];
        stored = { ...record, id: old.id, profile: { ...record.profile, uuid: old.profile.uuid } };
        accounts[at] = stored;
        this.data = { ...this.data, accounts };
      } else {
        accounts.push(record);
        this.data = readData({ accounts, activeAccountId: accounts.length === 1 ? record.id : this.data.activeAccountId });
      }
      await this.write();
      if (at < 0) Analytics.track('account_add', { accountType: record.type, isFirstAccount: accounts.length === 1 });
      void this.registerAccountWithApi(record.profile.username);
      return stored;
    });
  }

  private async write(): Promise<void> {
    try {
      await saveAccounts(this.data);
    } catch (e) {
      console.error('Failed to save accounts:', e);
      throw e;
    }
  }

  // Runs the task after every task queued before it, whatever their outcome. Success (or, with
  // `always`, any end) publishes the data to the views.
  private serial<T>(task: () => Promise<T>, always = false): Promise<T> {
    const run = this.tail.then(task, task);
    this.tail = run.catch(() => {});
    return run.then(
      (v) => {
        this.publish();
        return v;
      },
      (e: unknown) => {
        if (always) this.publish();
        throw e;
      },
    );
  }
}

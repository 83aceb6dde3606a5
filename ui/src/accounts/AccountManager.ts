import { invoke } from '@/bridge/bridge';

export interface AccountProfile {
  username: string;
  uuid: string;
  skinUrl?: string;
  capeUrl?: string;
  activeSkinUrl?: string;
}

export interface Account {
  id: string;
  type: 'MICROSOFT' | 'OFFLINE';
  profile: AccountProfile;
  authState: 'authenticated' | 'expired' | 'offline';
  tokens?: { refreshToken?: string; accessToken?: string; expiresAt?: number };
  createdAt: string;
  lastUsedAt?: string;
}

export interface AccountsData {
  accounts: Account[];
  activeAccountId?: string;
}

export const ACCOUNT_CHANGED = 'accountChanged';

/**
 * The interface's account store: the whole of accounts.json in memory, written back whole.
 * Only what the top bar needs is here so far; sign-in and token refresh come with the
 * Accounts page.
 */
export class AccountManager {
  private static instance: AccountManager | undefined;
  private data: AccountsData = { accounts: [] };
  private initialized = false;

  static getInstance(): AccountManager {
    return (AccountManager.instance ??= new AccountManager());
  }

  /** For tests: the next getInstance makes a fresh store. */
  static reset(): void {
    AccountManager.instance = undefined;
  }

  async initialize(): Promise<void> {
    const data = await invoke<AccountsData>('get_accounts');
    this.data = { accounts: data?.accounts ?? [], ...(data?.activeAccountId ? { activeAccountId: data.activeAccountId } : {}) };
    this.initialized = true;
  }

  isInitialized(): boolean {
    return this.initialized;
  }

  getAccounts(): Account[] {
    return [...this.data.accounts];
  }

  getActiveAccount(): Account | null {
    const id = this.data.activeAccountId;
    return (id && this.data.accounts.find((a) => a.id === id)) || null;
  }

  async setActiveAccount(id: string): Promise<void> {
    const account = this.data.accounts.find((a) => a.id === id);
    if (!account) throw new Error(`Account not found: ${id}`);
    const now = new Date().toISOString();
    const next: AccountsData = {
      accounts: this.data.accounts.map((a) => (a.id === id ? { ...a, lastUsedAt: now } : a)),
      activeAccountId: id,
    };
    await invoke('save_accounts', { accountsData: next });
    this.data = next;
  }
}

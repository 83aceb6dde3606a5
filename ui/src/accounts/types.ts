// Account records as accounts.json holds them; keys travel unchanged to and from the backend.

export const ACCOUNT_TYPES = ['MICROSOFT', 'OFFLINE'] as const;
export type AccountType = (typeof ACCOUNT_TYPES)[number];
export type AuthState = 'authenticated' | 'expired' | 'offline';

export interface AccountProfile {
  username: string;
  uuid: string;
  skinUrl?: string;
  capeUrl?: string;
  /** The player's chosen custom skin on the maker's textures service. */
  activeSkinUrl?: string;
}

export interface AccountTokens {
  refreshToken: string;
  /** The game services token, not the Microsoft one. */
  accessToken: string;
  /** Whole seconds since the epoch. */
  expiresAt: number;
}

export interface Account {
  id: string;
  type: AccountType;
  profile: AccountProfile;
  authState: AuthState;
  tokens?: AccountTokens;
  createdAt: string;
  lastUsedAt?: string;
}

export interface AccountsData {
  accounts: Account[];
  activeAccountId?: string;
}

/** A token answer of the Microsoft token endpoint, as the interface reads it. */
export interface TokenSet {
  access_token: string;
  refresh_token: string;
  expires_in: number;
  token_type: string;
}

export interface AuthProvider {
  readonly accountType: AccountType;
  login(...args: string[]): Promise<Account>;
  refresh(account: Account): Promise<Account>;
  logout(account: Account): Promise<void>;
  getProfile(account: Account): AccountProfile;
  isValid(account: Account): boolean;
  needsRefresh?(account: Account): boolean;
  canRefresh?(account: Account): boolean;
}

/** The window event a page sends after it changed accounts; listeners read the store again. */
export const ACCOUNT_CHANGED = 'accountChanged';

export function notifyAccountChanged(): void {
  window.dispatchEvent(new Event(ACCOUNT_CHANGED));
}

// One clock for the store: Date.now, so that tests can hold time still.
export const nowIso = () => new Date(Date.now()).toISOString();
export const nowSeconds = () => Date.now() / 1000;

// What the accounts' providers promise, and the accounts' own clock; the records are the backend's
// (the generated command map).
import type { AccountType } from '@/types';
import type { Account, AccountProfile } from '@/bridge/commandMap.generated';

export { ACCOUNT_TYPES } from '@/types';
export type { AccountType, AuthState, TokenSet } from '@/types';
export type { AccountProfile, AccountTokens, Account, AccountsData } from '@/bridge/commandMap.generated';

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

import { useEffect, useMemo, useSyncExternalStore } from 'react';
import { AccountManager } from './AccountManager';
import { ACCOUNT_CHANGED, type Account, type AccountsData } from './types';

/** The store's published accounts; a view using it renders again when they change. */
export function useAccountsData(): AccountsData {
  const store = AccountManager.getInstance();
  useEffect(() => {
    const onChanged = () => AccountManager.getInstance().publish();
    window.addEventListener(ACCOUNT_CHANGED, onChanged);
    return () => window.removeEventListener(ACCOUNT_CHANGED, onChanged);
  }, []);
  return useSyncExternalStore(store.subscribe, store.getSnapshot);
}

/** The accounts in their order and the active one (none when the active id names no record). */
export function useAccounts(): { accounts: readonly Account[]; activeAccount: Account | null } {
  const data = useAccountsData();
  return useMemo(
    () => ({
      accounts: data.accounts,
      activeAccount: (data.activeAccountId && data.accounts.find((a) => a.id === data.activeAccountId)) || null,
    }),
    [data],
  );
}

/** The active account alone. */
export function useActiveAccount(): Account | null {
  return useAccounts().activeAccount;
}

/** The address a player's head and model are drawn from: the chosen custom skin, else the game's. */
export function skinUrlOf(account: Account | null | undefined): string | undefined {
  return account?.profile.activeSkinUrl || account?.profile.skinUrl || undefined;
}

import { useEffect, useState } from 'react';
import { ACCOUNT_CHANGED, AccountManager, type Account } from '@/accounts/AccountManager';
import { launchAccount } from '@/launch/playSequence';
import type { Profile } from '@/bridge/commandMap.generated';

/** The account a profile shows and launches with, read again whenever accounts change. */
export function useLaunchAccount(profile: Profile | null): Account | null {
  const [version, setVersion] = useState(0);
  useEffect(() => {
    const bump = () => setVersion((v) => v + 1);
    window.addEventListener(ACCOUNT_CHANGED, bump);
    const unsubscribe = AccountManager.getInstance().subscribe(bump);
    return () => {
      window.removeEventListener(ACCOUNT_CHANGED, bump);
      unsubscribe();
    };
  }, []);
  void version;
  return profile ? launchAccount(AccountManager.getInstance(), profile) : null;
}

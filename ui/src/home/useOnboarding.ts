import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { AccountManager } from '@/accounts/AccountManager';
import { firstPageDrawn } from '@/app/startCover';
import { useProfileStore } from '@/stores/profileStore';
import type { OnboardingKind } from './OnboardingPrompt';

export const ONBOARDING_DELAY_MS = 50;

/**
 * A first-use check shortly after the page shows: without an account the Accounts page takes
 * its place, without a profile the Profiles page; when that cannot be done, a prompt shows.
 */
export function useOnboarding(): [OnboardingKind | null, (k: OnboardingKind | null) => void] {
  const navigate = useNavigate();
  const [prompt, setPrompt] = useState<OnboardingKind | null>(null);
  useEffect(() => {
    let alive = true;
    const shownAt = window.location.pathname;
    const redirect = async (to: string, kind: OnboardingKind) => {
      // The player may already be on the way to another page.
      if (window.location.pathname !== shownAt) return;
      try {
        await navigate(to, { replace: true });
      } catch {
        if (alive) setPrompt(kind);
      }
    };
    const timer = setTimeout(async () => {
      try {
        const accounts = AccountManager.getInstance();
        await accounts.initialize();
        const profiles = useProfileStore.getState();
        await profiles.fetchProfiles();
        await profiles.fetchSelectedProfile();
        if (!alive) return;
        if (accounts.getAccounts().length === 0) await redirect('/accounts', 'account');
        else if (useProfileStore.getState().profiles.length === 0) await redirect('/profiles', 'profile');
      } catch {
        console.error('[Onboarding] failed to check onboarding state');
        if (alive) setPrompt('account');
      }
      // Home stays (with a prompt, if the check failed): the start's screen gives way to it.
      if (alive && window.location.pathname === shownAt) firstPageDrawn();
    }, ONBOARDING_DELAY_MS);
    return () => {
      alive = false;
      clearTimeout(timer);
    };
  }, [navigate]);
  return [prompt, setPrompt];
}

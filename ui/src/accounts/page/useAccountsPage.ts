// The Accounts page's flows: adding offline and Microsoft accounts, choosing, removing, and the
// skin loader's cache. Every change goes through the account store and ends with accountChanged.
import { useCallback, useState } from 'react';
import { useNavigate } from 'react-router';
import { AccountManager } from '@/accounts/AccountManager';
import { MicrosoftAuthProvider } from '@/accounts/MicrosoftAuthProvider';
import { notifyAccountChanged, type Account } from '@/accounts/types';
import { useAccounts } from '@/accounts/useAccounts';
import { isCancelledFailure, isNoGameFailure, MAX_ACCOUNTS, usernameError, USERNAME_MAX } from '@/accounts/usernameRules';
import { useTranslation } from '@/i18n/I18nProvider';
import { failureText } from '@/lib/failure';
import { focusWhenShown } from '@/lib/focusNext';
import { clearSkinLoaderCache } from '@/services/mods';
import { useProfileStore } from '@/stores/profileStore';
import { useToast } from '@/toast/ToastProvider';

export interface Target {
  id: string;
  name: string;
}

function microsoftProvider(): MicrosoftAuthProvider {
  const p = AccountManager.getInstance().getProviderByType('MICROSOFT');
  if (!(p instanceof MicrosoftAuthProvider)) throw new Error('Microsoft auth provider not available');
  return p;
}

// Whether the profile list is empty, read afresh.
async function noProfiles(): Promise<boolean> {
  await useProfileStore.getState().fetchProfiles();
  return useProfileStore.getState().profiles.length === 0;
}

export function useAccountsPage() {
  const { t } = useTranslation();
  const { showToast } = useToast();
  const navigate = useNavigate();
  const { accounts, activeAccount } = useAccounts();
  const store = AccountManager.getInstance();

  const [busy, setBusy] = useState(false);
  const [pageError, setPageError] = useState<string | null>(null);

  const [offlineOpen, setOfflineOpen] = useState(false);
  const [name, setNameValue] = useState('');
  const [nameError, setNameError] = useState<string | null>(null);

  const [msOpen, setMsOpen] = useState(false);
  const [manualCode, setManualCode] = useState('');
  const [verifier, setVerifier] = useState('');
  const [advanced, setAdvanced] = useState(false);

  const [removeTarget, setRemoveTarget] = useState<Target | null>(null);
  const [skinsTarget, setSkinsTarget] = useState<Target | null>(null);
  const [clearing, setClearing] = useState(false);
  const [noGameOpen, setNoGameOpen] = useState(false);

  // The first account while no profile exists leads on to making one; the keyboard goes on
  // from there, else from the new account.
  const afterAdd = useCallback(
    async (hadNoProfiles: boolean, added: Account) => {
      if (hadNoProfiles && (await noProfiles())) {
        focusWhenShown('new-profile');
        void navigate('/profiles', { replace: true });
      } else focusWhenShown(`account:${added.id}`);
    },
    [navigate],
  );

  // The dialogs add at most 20 accounts; a sign-in through the window is not held to it.
  const refusedByLimit = () => {
    if (store.getAccounts().length < MAX_ACCOUNTS) return false;
    setPageError(t('accounts.maxAccounts'));
    return true;
  };

  const setName = (value: string) => {
    const cut = value.slice(0, USERNAME_MAX);
    setNameValue(cut);
    const key = usernameError(cut);
    setNameError(key && t(key));
  };

  const openOffline = () => setOfflineOpen(true);
  const closeOffline = () => setOfflineOpen(false);

  const addOffline = async () => {
    const trimmed = name.trim();
    if (!trimmed) return;
    const key = usernameError(trimmed);
    if (key) {
      setNameError(t(key));
      return;
    }
    if (refusedByLimit()) return;
    setBusy(true);
    setPageError(null);
    try {
      const hadNoProfiles = await noProfiles();
      const added = await store.addAccount('OFFLINE', trimmed);
      notifyAccountChanged();
      setNameValue('');
      setNameError(null);
      setOfflineOpen(false);
      showToast(t('accounts.accountAdded'), 'success');
      await afterAdd(hadNoProfiles, added);
    } catch (e) {
      setPageError(String(e));
    } finally {
      setBusy(false);
    }
  };

  const openMicrosoft = () => setMsOpen(true);

  const closeMicrosoft = () => {
    setMsOpen(false);
    setBusy(false);
    setManualCode('');
    setVerifier('');
    setAdvanced(false);
    setPageError(null);
  };

  // A failure of either road: no game opens its own dialog, a closed window shows nothing.
  const onSignInFailure = (text: string, shown: string | null) => {
    if (isNoGameFailure(text)) {
      setMsOpen(false);
      setNoGameOpen(true);
    } else if (shown) {
      setPageError(shown);
    }
  };

  const signIn = async () => {
    setPageError(null);
    setBusy(true);
    setAdvanced(false);
    try {
      const provider = microsoftProvider();
      const oauth = await provider.generateOAuthUrl();
      setVerifier(oauth.code_verifier);
      const code = await provider.openOAuthWindow(oauth.url, oauth.state);
      if (code) {
        const hadNoProfiles = await noProfiles();
        const account = await provider.login(code, oauth.code_verifier);
        await store.addExistingAccount(account);
        notifyAccountChanged();
        setMsOpen(false);
        setManualCode('');
        setVerifier('');
        await afterAdd(hadNoProfiles, account);
      }
    } catch (e) {
      const text = failureText(e);
      onSignInFailure(text, isCancelledFailure(text) ? null : t('accounts.authFailed', { error: text }));
      // The verifier stays: a code copied from the window can still be completed by hand.
      setManualCode('');
    } finally {
      setBusy(false);
    }
  };

  const completeManually = async () => {
    const code = manualCode.trim();
    if (!code) {
      setPageError(t('accounts.enterAuthCode'));
      return;
    }
    if (refusedByLimit()) return;
    setBusy(true);
    setPageError(null);
    try {
      const provider = microsoftProvider();
      const hadNoProfiles = await noProfiles();
      const account = await provider.login(code, verifier);
      await store.addExistingAccount(account);
      notifyAccountChanged();
      setMsOpen(false);
      setManualCode('');
      setVerifier('');
      showToast(t('accounts.accountAdded'), 'success');
      await afterAdd(hadNoProfiles, account);
    } catch (e) {
      const text = failureText(e);
      onSignInFailure(text, t('accounts.loginFailed', { error: text }));
    } finally {
      setBusy(false);
    }
  };

  const setActive = async (id: string) => {
    setPageError(null);
    try {
      await store.setActiveAccount(id);
      notifyAccountChanged();
    } catch (e) {
      setPageError(String(e));
    }
  };

  const confirmRemove = async () => {
    if (!removeTarget) return;
    setPageError(null);
    try {
      await store.removeAccount(removeTarget.id);
      notifyAccountChanged();
      setRemoveTarget(null);
    } catch (e) {
      setPageError(String(e));
    }
  };

  const clearCache = async () => {
    if (clearing) return;
    setClearing(true);
    try {
      const n = await clearSkinLoaderCache();
      if (n > 0) showToast(t(n === 1 ? 'accounts.cacheClearedOne' : 'accounts.cacheClearedMany', { count: n }), 'success');
      else showToast(t('accounts.noProfilesToClear'), 'success');
    } catch {
      showToast(t('accounts.clearCacheFailed'), 'error');
    } finally {
      setClearing(false);
    }
  };

  const target = (a: Account): Target => ({ id: a.id, name: a.profile.username });

  return {
    accounts,
    activeId: activeAccount?.id ?? null,
    busy,
    pageError,
    offline: { open: offlineOpen, name, nameError, setName, openOffline, closeOffline, addOffline },
    microsoft: {
      open: msOpen,
      manualCode,
      setManualCode,
      advanced,
      setAdvanced,
      openMicrosoft,
      closeMicrosoft,
      signIn,
      completeManually,
    },
    noGame: {
      open: noGameOpen,
      close: () => setNoGameOpen(false),
      tryAnother: () => {
        setNoGameOpen(false);
        setMsOpen(true);
      },
    },
    setActive,
    remove: { target: removeTarget, ask: (a: Account) => setRemoveTarget(target(a)), cancel: () => setRemoveTarget(null), confirm: confirmRemove },
    skins: { target: skinsTarget, open: (a: Account) => setSkinsTarget(target(a)), close: () => setSkinsTarget(null) },
    clearing,
    clearCache,
  };
}

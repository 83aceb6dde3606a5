// One click on a partner card: the profile and account checks, the download of a missing
// version, and the launch that joins the server. Unlike Play on the Home page it does not wait
// for a launch or download under way; the backend refuses a second one, and the Home page shows
// the game store's error.
import { Analytics } from '@/analytics/Analytics';
import { en } from '@/i18n/locales/en';
import type { Params } from '@/i18n/translate';
import { launchLoader, partnerEntries, portOf, type Partner } from '@/launch/partners';
import { launchAccount, type LaunchAccounts } from '@/launch/playSequence';
import { failureText } from '@/lib/failure';
import { getInstalledVersions } from '@/services/launcher';
import { useGameStore } from '@/stores/gameStore';
import { useVersionStore } from '@/stores/versionStore';
import type { Profile } from '@/types';

export interface QuickJoinPage {
  t(key: string, params?: Params): string;
  accounts: LaunchAccounts;
  /** Every partner the page knows, written into the game's server list. */
  partners: readonly Partner[];
  showError(text: string): void;
  /** The launch is being sent: the page shows its animation. */
  onLaunchSent(): void;
}

export async function quickJoin(card: Partner, profile: Profile | null, page: QuickJoinPage): Promise<void> {
  if (!profile) {
    page.showError(page.t('home.createProfileFirst'));
    return;
  }
  const account = launchAccount(page.accounts, profile);
  if (!account) {
    page.showError(page.t('home.noAccountError'));
    return;
  }
  if (!page.accounts.isAccountValid(account)) {
    page.showError(page.t('home.accountExpired'));
    return;
  }
  try {
    await page.accounts.refreshAccountIfNeeded(account);
  } catch (e) {
    const text = failureText(e);
    page.showError(!text || text === en.home.refreshFailed ? page.t('home.refreshFailed') : text);
    return;
  }

  if (!useVersionStore.getState().installedVersions.some((v) => v.id === profile.version)) {
    await useVersionStore.getState().downloadVersion(profile.version);
    await useVersionStore.getState().fetchInstalledVersions();
    try {
      const installed = await getInstalledVersions();
      if (!installed.some((v) => v.id === profile.version)) {
        page.showError(page.t('home.downloadFailed'));
        return;
      }
    } catch (e) {
      page.showError(page.t('launch.downloadFailedWith', { error: failureText(e) }));
      return;
    }
  }

  page.onLaunchSent();
  Analytics.track('partner_click', { partnerId: String(card.id), partnerName: card.name, context: 'launcher_partners' });
  void useGameStore
    .getState()
    .launchGame(
      profile.id,
      profile.version,
      profile.javaPath,
      profile.memory,
      launchLoader(profile.modLoader),
      { address: card.serverIp, port: portOf(card) },
      partnerEntries(page.partners),
    );
}

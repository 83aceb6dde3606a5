// One click on a partner card: the profile and account checks, the download of a missing
// version, and the launch that joins the server. Unlike Play on the Home page it does not wait
// for a launch or download under way; the backend refuses a second one, and the Home page shows
// the game store's error.
import { Analytics } from '@/analytics/Analytics';
import { launchRequest } from '@/launch/launchRequest';
import { joinTarget, type Partner } from '@/launch/partners';
import { ensureVersionInstalled, readyAccount, type LaunchChecks } from '@/launch/playSequence';
import { useGameStore } from '@/stores/gameStore';
import type { Profile } from '@/bridge/commandMap.generated';

export interface QuickJoinPage extends LaunchChecks {
  /** Every partner the page knows, written into the game's server list. */
  partners: readonly Partner[];
  /** The launch is being sent: the page shows its animation. */
  onLaunchSent(): void;
}

export async function quickJoin(card: Partner, profile: Profile | null, page: QuickJoinPage): Promise<void> {
  if (!profile) {
    page.showError(page.t('home.createProfileFirst'));
    return;
  }
  if (!(await readyAccount(page, profile))) return;
  if ((await ensureVersionInstalled(profile.version, page, 'home.downloadFailed')) === 'failed') return;

  page.onLaunchSent();
  Analytics.track('partner_click', { partnerId: String(card.id), partnerName: card.name, context: 'launcher_partners' });
  void useGameStore.getState().launchGame(launchRequest(profile, joinTarget(card), page.partners));
}

// The Play sequence: the checks the interface makes before it asks the backend to launch, the
// download of a missing version, and the launch itself, which it does not wait for.
import type { Account } from '@/accounts/AccountManager';
import type { FailureKind } from '@/errors/classify';
import { en } from '@/i18n/locales/en';
import type { Params } from '@/i18n/translate';
import { failureText } from '@/lib/failure';
import { logger } from '@/lib/logger';
import { getInstalledVersions } from '@/services/versions';
import { useGameStore } from '@/stores/gameStore';
import { downloadErrorKind, useVersionStore } from '@/stores/versionStore';
import type { Profile } from '@/bridge/commandMap.generated';
import { launchRequest } from './launchRequest';
import type { JoinTarget, Partner } from './partners';

export const RESOURCE_WARNING_KEY = 'cv_resource_warning_dismissed';

/** What the sequence needs of the account store. */
export interface LaunchAccounts {
  getAccount(id: string): Account | null | undefined;
  getActiveAccount(): Account | null | undefined;
  isAccountValid(account: Account): boolean;
  refreshAccountIfNeeded(account: Account): Promise<Account>;
}

/** What both launches (Play and a partner card) lend the checks before a launch. */
export interface LaunchChecks {
  t(key: string, params?: Params): string;
  accounts: LaunchAccounts;
  /** `cause`, when given, is the failure's own text behind `text` (a download's), `kind` its kind. */
  showError(text: string, cause?: string | null, kind?: FailureKind): void;
}

/** What the calling page lends the sequence. */
export interface PlayPage extends LaunchChecks {
  partners: readonly Partner[];
  /** Low free memory or disk was found on this visit. */
  lowResources: boolean;
  openLowResources(server: JoinTarget | null): void;
  clearError(): void;
  /** The launch is being sent: the page shows its animation and notes the time. */
  onLaunchSent(): void;
}

export interface PlayRequest {
  profile: Profile | null;
  server?: JoinTarget | null;
  skipResourceCheck?: boolean;
}

/** The account a profile launches with: the one it names, else the active one. */
export function launchAccount(accounts: LaunchAccounts, profile: Pick<Profile, 'accountId'>): Account | null {
  return (profile.accountId && accounts.getAccount(profile.accountId)) || accounts.getActiveAccount() || null;
}

/**
 * The account the profile launches with, checked and refreshed when needed; null, with the
 * error shown, when there is none or it cannot be used. `onValid` runs once it passed the checks,
 * before the refresh.
 */
export async function readyAccount(page: LaunchChecks, profile: Pick<Profile, 'accountId'>, onValid?: () => void): Promise<Account | null> {
  const account = launchAccount(page.accounts, profile);
  if (!account) {
    page.showError(page.t('home.noAccountError'));
    return null;
  }
  if (!page.accounts.isAccountValid(account)) {
    page.showError(page.t('home.accountExpired'));
    return null;
  }
  onValid?.();
  try {
    return await page.accounts.refreshAccountIfNeeded(account);
  } catch (e) {
    const text = failureText(e);
    page.showError(!text || text === en.home.refreshFailed ? page.t('home.refreshFailed') : text);
    return null;
  }
}

/**
 * Downloads the version when it is not installed. 'failed', with the error shown, when it is
 * still missing afterwards; `missingKey` is the text for that case.
 */
export async function ensureVersionInstalled(
  version: string,
  page: Pick<LaunchChecks, 't' | 'showError'>,
  missingKey: string,
): Promise<'installed' | 'downloaded' | 'failed'> {
  if (useVersionStore.getState().installedVersions.some((v) => v.id === version)) return 'installed';
  await useVersionStore.getState().downloadVersion(version);
  await useVersionStore.getState().fetchInstalledVersions();
  try {
    const installed = await getInstalledVersions();
    if (installed.some((v) => v.id === version)) return 'downloaded';
    // The download's own failure says what went wrong; the page's text stands where it does not.
    const versions = useVersionStore.getState();
    page.showError(page.t(missingKey), versions.error, downloadErrorKind(versions));
  } catch (e) {
    page.showError(page.t('launch.downloadFailedWith', { error: failureText(e) }));
  }
  return 'failed';
}

function warningDismissed(): boolean {
  try {
    return localStorage.getItem(RESOURCE_WARNING_KEY) === 'true';
  } catch {
    return false;
  }
}

// A sequence that is still checking the account or downloading counts as a launch under way,
// so that a second press cannot start a second launch meanwhile.
let running = false;

export function isPlaySequenceRunning(): boolean {
  return running;
}

export async function runPlaySequence(req: PlayRequest, page: PlayPage): Promise<void> {
  logger.info('[LAUNCH TIMING] ====== Play button clicked ======');
  const clicked = performance.now();
  const ms = (since: number) => Math.round(performance.now() - since);

  const profile = req.profile;
  if (!profile) {
    page.showError(page.t('home.createProfileFirst'));
    return;
  }

  const game = useGameStore.getState();
  const versions = useVersionStore.getState();
  if (running || game.isLaunching || versions.isDownloading || game.isGameRunning) {
    logger.warn(
      `[Launch] Click ignored — isLaunching=${running || game.isLaunching}, isDownloading=${versions.isDownloading}, isGameRunning=${game.isGameRunning}`,
    );
    return;
  }

  const server = req.server ?? null;
  if (!req.skipResourceCheck && !warningDismissed() && page.lowResources) {
    page.openLowResources(server);
    return;
  }

  running = true;
  try {
    page.clearError();

    let stepStart = clicked;
    const account = await readyAccount(page, profile, () => {
      logger.info(`[LAUNCH TIMING] Account validation: ${ms(clicked)}ms`);
      stepStart = performance.now();
    });
    if (!account) return;
    logger.info(`[LAUNCH TIMING] Token refresh check: ${ms(stepStart)}ms`);

    stepStart = performance.now();
    const version = await ensureVersionInstalled(profile.version, page, 'launch.downloadFailed');
    if (version === 'failed') return;
    logger.info(
      version === 'installed'
        ? `[LAUNCH TIMING] Version already installed (skip download): ${ms(stepStart)}ms`
        : `[LAUNCH TIMING] Version download: ${ms(stepStart)}ms`,
    );

    logger.info(`[LAUNCH TIMING] Frontend total before invoke: ${ms(clicked)}ms`);
    page.onLaunchSent();
    void useGameStore.getState().launchGame(launchRequest(profile, server, page.partners));
  } finally {
    running = false;
  }
}

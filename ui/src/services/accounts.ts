// The stored accounts and the Microsoft sign-in chain, one command per network step.
import { invoke } from '@/bridge/bridge';
import type { AccountsData, OAuthUrlResult as OAuthUrl } from '@/bridge/commandMap.generated';
import type { GameLogin, GameProfile, XboxAnswer } from '@/bridge/resultTypes';

export function getAccounts(): Promise<AccountsData> {
  return invoke('get_accounts');
}

export function saveAccounts(accountsData: AccountsData): Promise<void> {
  return invoke('save_accounts', { accountsData }).then(() => undefined);
}

export function updateAccountActiveSkin(accountId: string, skinUrl: string | null | undefined): Promise<void> {
  return invoke('update_account_active_skin', { accountId, skinUrl }).then(() => undefined);
}

/** Opens an address in the default browser; the caller decides whether a failure matters. */
export function openBrowserUrl(url: string): Promise<void> {
  return invoke('open_browser_url', { url }).then(() => undefined);
}

/** The authorisation address with its PKCE challenge, its state and the verifier to keep. */
export function generateOAuthUrl(): Promise<OAuthUrl> {
  return invoke('generate_oauth_url');
}

/** Opens the sign-in window; answers the authorisation code once it reaches the redirect. */
export function openOAuthWebview(oauthUrl: string, expectedState: string): Promise<string> {
  // The same two values go under their snake-case names as well, which the command ignores;
  // a named object (not a literal) lets them past the check for unknown keys.
  const args = { oauthUrl, expectedState, oauth_url: oauthUrl, expected_state: expectedState };
  return invoke('open_oauth_webview', args);
}

export function exchangeCodeForTokens(authCode: string, codeVerifier: string): Promise<Record<string, string>> {
  return invoke('exchange_code_for_tokens', { authCode, codeVerifier });
}

export function refreshMicrosoftTokens(refreshToken: string): Promise<Record<string, string>> {
  return invoke('refresh_microsoft_tokens', { refreshToken });
}

export function authenticateXboxLive(accessToken: string): Promise<XboxAnswer> {
  return invoke('authenticate_xbox_live', { accessToken });
}

export function authenticateXsts(xblToken: string): Promise<XboxAnswer> {
  return invoke('authenticate_xsts', { xblToken });
}

export function authenticateMinecraft(xstsToken: string, userHash: string): Promise<GameLogin> {
  return invoke('authenticate_minecraft', { xstsToken, userHash });
}

export function fetchMinecraftProfile(accessToken: string): Promise<GameProfile> {
  return invoke('fetch_minecraft_profile', { accessToken });
}

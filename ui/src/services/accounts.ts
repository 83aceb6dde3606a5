// The stored accounts and the Microsoft sign-in chain, one command per network step.
import { invoke } from '@/bridge/bridge';
import type { AccountsData } from '@/types';

export function getAccounts(): Promise<AccountsData> {
  return invoke<AccountsData>('get_accounts');
}

export function saveAccounts(accountsData: AccountsData): Promise<void> {
  return invoke<null>('save_accounts', { accountsData }).then(() => undefined);
}

export function updateAccountActiveSkin(accountId: string, skinUrl: string | null | undefined): Promise<void> {
  return invoke<null>('update_account_active_skin', { accountId, skinUrl }).then(() => undefined);
}

/** Opens an address in the default browser; the caller decides whether a failure matters. */
export function openBrowserUrl(url: string): Promise<void> {
  return invoke<null>('open_browser_url', { url }).then(() => undefined);
}

export interface OAuthUrl {
  url: string;
  state: string;
  code_verifier: string;
}

export interface XboxAnswer {
  IssueInstant?: string;
  NotAfter?: string;
  Token: string;
  DisplayClaims?: { xui?: { uhs?: string }[] };
}

export interface GameLogin {
  username?: string;
  roles?: unknown[];
  access_token: string;
  token_type?: string;
  expires_in: number;
}

export interface Texture {
  state?: string;
  url?: string;
}

export interface GameProfile {
  id: string;
  name: string;
  skins?: Texture[];
  capes?: Texture[];
}

/** The authorisation address with its PKCE challenge, its state and the verifier to keep. */
export function generateOAuthUrl(): Promise<OAuthUrl> {
  return invoke<OAuthUrl>('generate_oauth_url');
}

/** Opens the sign-in window; answers the authorisation code once it reaches the redirect. */
export function openOAuthWebview(oauthUrl: string, expectedState: string): Promise<string> {
  // The same two values go under their snake-case names as well, which the command ignores;
  // a named object (not a literal) lets them past the check for unknown keys.
  const args = { oauthUrl, expectedState, oauth_url: oauthUrl, expected_state: expectedState };
  return invoke<string>('open_oauth_webview', args);
}

export function exchangeCodeForTokens(authCode: string, codeVerifier: string): Promise<Record<string, string>> {
  return invoke<Record<string, string>>('exchange_code_for_tokens', { authCode, codeVerifier });
}

export function refreshMicrosoftTokens(refreshToken: string): Promise<Record<string, string>> {
  return invoke<Record<string, string>>('refresh_microsoft_tokens', { refreshToken });
}

export function authenticateXboxLive(accessToken: string): Promise<XboxAnswer> {
  return invoke<XboxAnswer>('authenticate_xbox_live', { accessToken });
}

export function authenticateXsts(xblToken: string): Promise<XboxAnswer> {
  return invoke<XboxAnswer>('authenticate_xsts', { xblToken });
}

export function authenticateMinecraft(xstsToken: string, userHash: string): Promise<GameLogin> {
  return invoke<GameLogin>('authenticate_minecraft', { xstsToken, userHash });
}

export function fetchMinecraftProfile(accessToken: string): Promise<GameProfile> {
  return invoke<GameProfile>('fetch_minecraft_profile', { accessToken });
}

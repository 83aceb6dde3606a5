import * as backend from '@/services/accounts';
import type { OAuthUrlResult as OAuthUrl } from '@/bridge/commandMap.generated';
import type { GameLogin, GameProfile, Texture, XboxAnswer } from '@/bridge/resultTypes';
import { nowIso, nowSeconds, type Account, type AccountProfile, type AuthProvider, type TokenSet } from './types';

/** The refresh window: a token that expires within this many seconds is refreshed first. */
export const REFRESH_MARGIN_S = 300;

/** A token answer (a map of texts) read as a TokenSet. */
export function readTokenSet(answer: Record<string, string | undefined>, previousRefreshToken = ''): TokenSet {
  const expires = Number.parseInt(answer.expires_in ?? '', 10);
  return {
    access_token: answer.access_token ?? '',
    refresh_token: answer.refresh_token || previousRefreshToken,
    expires_in: Number.isFinite(expires) ? expires : 3600,
    token_type: answer.token_type || 'Bearer',
  };
}

const activeUrl = (list: Texture[] | undefined) => list?.find((t) => t.state === 'ACTIVE')?.url;

export type { OAuthUrlResult as OAuthUrl } from '@/bridge/commandMap.generated';

/** The Microsoft sign-in chain, one backend command per network step. */
export class MicrosoftAuthProvider implements AuthProvider {
  readonly accountType = 'MICROSOFT' as const;

  /** The authorisation address with its PKCE challenge, its state and the verifier to keep. */
  generateOAuthUrl(): Promise<OAuthUrl> {
    return backend.generateOAuthUrl();
  }

  /** Opens the sign-in window; answers the authorisation code once it reaches the redirect. */
  openOAuthWindow(oauthUrl: string, expectedState: string): Promise<string> {
    return backend.openOAuthWebview(oauthUrl, expectedState);
  }

  /** Exchanges the code and runs the chain to a game account. */
  async login(code: string, codeVerifier?: string): Promise<Account> {
    if (!codeVerifier) throw new Error('Code verifier is required for token exchange');
    const tokens = await this.exchangeCodeForTokens(code.trim(), codeVerifier);
    return this.completeAuthentication(tokens);
  }

  /**
   * New tokens for a stored account. Only what the sign-in chain yields changes; the record
   * keeps everything else (the chosen custom skin among it). A failure answers the old record
   * marked "expired".
   */
  async refresh(account: Account): Promise<Account> {
    if (!account.tokens) throw new Error('No tokens available for refresh');
    try {
      const answer = await this.refreshTokens(account.tokens.refreshToken);
      const fresh = await this.completeAuthentication(readTokenSet(answer, account.tokens.refreshToken));
      return mergeRefreshed(account, fresh);
    } catch (e) {
      console.error(`[MicrosoftAuth] Refresh of ${account.id} failed:`, e);
      return { ...account, authState: 'expired' };
    }
  }

  async logout(): Promise<void> {}

  getProfile(account: Account): AccountProfile {
    return account.profile;
  }

  isValid(account: Account): boolean {
    if (account.type !== 'MICROSOFT' || !account.tokens) return false;
    return account.tokens.expiresAt > nowSeconds() + REFRESH_MARGIN_S || this.canRefresh(account);
  }

  needsRefresh(account: Account): boolean {
    if (account.type !== 'MICROSOFT' || !account.tokens) return false;
    return account.tokens.expiresAt <= nowSeconds() + REFRESH_MARGIN_S;
  }

  canRefresh(account: Account): boolean {
    if (account.type !== 'MICROSOFT' || !account.tokens) return false;
    return typeof account.tokens.refreshToken === 'string' && account.tokens.refreshToken.length > 0;
  }

  async completeAuthentication(tokens: TokenSet): Promise<Account> {
    const xbl = await this.authenticateXboxLive(tokens.access_token);
    const xsts = await this.authenticateXSTS(xbl.Token);
    const userHash = xsts.DisplayClaims?.xui?.[0]?.uhs;
    if (!userHash) throw new Error('XSTS answer holds no user hash');
    const game = await this.authenticateMinecraft(xsts.Token, userHash);
    const profile = await this.fetchMinecraftProfile(game.access_token);
    const skinUrl = activeUrl(profile.skins);
    const capeUrl = activeUrl(profile.capes);
    const now = nowIso();
    return {
      id: `microsoft-${profile.id}`,
      type: 'MICROSOFT',
      profile: { username: profile.name, uuid: profile.id, ...(skinUrl ? { skinUrl } : {}), ...(capeUrl ? { capeUrl } : {}) },
      authState: 'authenticated',
      tokens: {
        refreshToken: tokens.refresh_token,
        accessToken: game.access_token,
        expiresAt: Math.floor(nowSeconds() + Number(game.expires_in)),
      },
      createdAt: now,
      lastUsedAt: now,
    };
  }

  exchangeCodeForTokens(code: string, codeVerifier: string): Promise<TokenSet> {
    return step('Exchanging authorization code', `code of ${code.length} chars`, () => backend.exchangeCodeForTokens(code, codeVerifier)).then((answer) =>
      readTokenSet(answer as Record<string, string>),
    );
  }

  refreshTokens(refreshToken: string): Promise<Record<string, string>> {
    return step('Refreshing Microsoft tokens', `refresh token of ${refreshToken.length} chars`, () => backend.refreshMicrosoftTokens(refreshToken));
  }

  authenticateXboxLive(accessToken: string): Promise<XboxAnswer> {
    return step('Authenticating with Xbox Live', `token of ${accessToken.length} chars`, () => backend.authenticateXboxLive(accessToken));
  }

  authenticateXSTS(xblToken: string): Promise<XboxAnswer> {
    return step('Authorising with XSTS', `token of ${xblToken.length} chars`, () => backend.authenticateXsts(xblToken));
  }

  authenticateMinecraft(xstsToken: string, userHash: string): Promise<GameLogin> {
    return step('Signing in to the game services', `token of ${xstsToken.length} chars`, () => backend.authenticateMinecraft(xstsToken, userHash));
  }

  fetchMinecraftProfile(accessToken: string): Promise<GameProfile> {
    return step('Fetching the game profile', `token of ${accessToken.length} chars`, () => backend.fetchMinecraftProfile(accessToken));
  }
}

// One step of the chain: its console lines carry lengths only, and a failure passes on unchanged.
async function step<T>(what: string, detail: string, run: () => Promise<T>): Promise<T> {
  console.log(`[MicrosoftAuth] ${what} (${detail})...`);
  try {
    const answer = await run();
    console.log(`[MicrosoftAuth] ${what}: done`);
    return answer;
  } catch (e) {
    console.error(`[MicrosoftAuth] ${what} failed:`, e);
    throw e;
  }
}

/** The refreshed parts (tokens, state, the game profile's name and textures) over the record. */
export function mergeRefreshed(current: Account, fresh: Account): Account {
  const profile: AccountProfile = { ...current.profile, username: fresh.profile.username, uuid: fresh.profile.uuid };
  delete profile.skinUrl;
  delete profile.capeUrl;
  if (fresh.profile.skinUrl) profile.skinUrl = fresh.profile.skinUrl;
  if (fresh.profile.capeUrl) profile.capeUrl = fresh.profile.capeUrl;
  return { ...current, profile, authState: fresh.authState, tokens: fresh.tokens, lastUsedAt: fresh.lastUsedAt };
}

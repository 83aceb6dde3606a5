// The interface's own types: what it sends that no answer carries, and the names it gives values
// of the backend's records. The records the backend answers come from the generated command map
// (bridge/commandMap.generated.ts).

export interface ProfileInput {
  name: string;
  accountId: string;
  version: string;
  javaPath?: string | null;
  memory?: number | null;
  modLoader?: string | null;
  modPreset?: string | null;
}

export interface PartnerServerInfo {
  name: string;
  ip: string;
  port: number;
}

export interface ServerTarget {
  address: string;
  port: number;
}

// An account's kinds and states, as accounts.json holds them.
export const ACCOUNT_TYPES = ['MICROSOFT', 'OFFLINE'] as const;
export type AccountType = (typeof ACCOUNT_TYPES)[number];
export type AuthState = 'authenticated' | 'expired' | 'offline';

/** A token answer of the Microsoft token endpoint, as the interface reads it. */
export interface TokenSet {
  access_token: string;
  refresh_token: string;
  expires_in: number;
  token_type: string;
}

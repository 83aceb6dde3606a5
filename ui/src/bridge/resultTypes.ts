// The answers still written key by key in the backend, and the shell's own answers, declared
// here by hand until a record writes them; the command table names them (HandTyped), so the
// generated command map imports them from here.

/** A launcher file that could not be read, kept aside: its path and the copy's, as the player knows them. */
export interface FileSetAside {
  file: string;
  aside: string;
}

export interface LogRecord {
  level: number;
  message: string;
}

// The sign-in services' own answers, passed on as they came.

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

// The shell's own answers (src/shell).

/** What the shell's check answers for a newer version. */
export interface UpdateOffer {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string;
  body?: string;
  rawJson: unknown;
}

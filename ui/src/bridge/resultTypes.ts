// The answers no record of ours writes, declared by hand: the sign-in services' own documents,
// which the backend passes on as they came (the command table names them with HandTyped, so the
// generated command map imports them from here), and the shell's own answers.

// The sign-in services' documents.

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

/** What the update's download reports on its channel while it runs. */
export type UpdateDownloadEvent =
  { event: 'Started'; data?: { contentLength?: number } } | { event: 'Progress'; data: { chunkLength: number } } | { event: 'Finished' };

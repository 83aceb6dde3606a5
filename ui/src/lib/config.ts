// Settings of the build (see ui/.env); every remote address the page itself uses comes from here.
const env = import.meta.env;

interface RuntimeEndpoints {
  readonly api?: string;
  readonly files?: string;
}

/**
 * The maker's API and file server in force: the program writes them into the entry page, so
 * a mirror chosen by environment reaches the page too. Without the program (tests, a static
 * server) the build's settings stand.
 */
export function runtimeEndpoints(doc: Document | undefined = globalThis.document): RuntimeEndpoints {
  const text = doc?.querySelector('meta[name="corvalith-endpoints"]')?.getAttribute('content');
  if (!text || text.startsWith('__')) return {};
  try {
    const parsed: unknown = JSON.parse(text);
    if (typeof parsed !== 'object' || parsed === null) return {};
    const { api, files } = parsed as Record<string, unknown>;
    const address = (v: unknown) => (typeof v === 'string' && /^https?:\/\//.test(v) ? v : undefined);
    return { api: address(api), files: address(files) };
  } catch {
    return {};
  }
}

const runtime = runtimeEndpoints();

export const config = {
  apiBase: runtime.api ?? (env.VITE_API_BASE as string | undefined) ?? 'https://api.corvalith.app',
  filesBase: runtime.files ?? (env.VITE_FILES_BASE as string | undefined) ?? 'https://files.corvalith.app',
  communityInvite: (env.VITE_COMMUNITY_INVITE as string | undefined) ?? 'https://discord.gg/corvalith',
  /** The game's texture server: skins and capes of game profiles, fetched through the backend. */
  textureServer: (env.VITE_TEXTURE_SERVER as string | undefined) ?? 'http://textures.minecraft.net',
  /** The game's official web site; its store page is below it. */
  gameSite: (env.VITE_GAME_SITE as string | undefined) ?? 'https://www.minecraft.net',
  /** The mod catalogue's web site; a mod's page is below it at /mod/<slug>. */
  modrinthSite: (env.VITE_MODRINTH_SITE as string | undefined) ?? 'https://modrinth.com',
} as const;

/** An API base on the local host serves the maker's files too, and marks a development build. */
export function isDevApi(base: string = config.apiBase): boolean {
  return base.includes('localhost');
}

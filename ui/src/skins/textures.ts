// The maker's skins and capes service: three slots of each kind per player name.
import { apiRequest } from '@/accounts/apiRequest';
import { config, isDevApi } from '@/lib/config';

export const TEXTURE_KINDS = ['skin', 'cape'] as const;
export type TextureKind = (typeof TEXTURE_KINDS)[number];
export const TEXTURE_SLOTS = [1, 2, 3] as const;
export type TextureSlotNumber = (typeof TEXTURE_SLOTS)[number];

export interface TextureSlot {
  slot: number;
  isActive: boolean;
}

export interface TextureList {
  accountId?: string;
  skins: TextureSlot[];
  capes: TextureSlot[];
}

/** Where stored pictures are served: the file server, or the API itself when that is local. */
export function textureBase(apiBase: string = config.apiBase, filesBase: string = config.filesBase): string {
  return isDevApi(apiBase) ? apiBase : filesBase;
}

/** A slot's picture address; with a stamp the web view fetches it again after a change. */
export function textureImageUrl(
  list: Pick<TextureList, 'accountId'> | null | undefined,
  username: string,
  kind: TextureKind,
  slot: number,
  stamp?: number,
): string {
  const file = list?.accountId ? `storage/${list.accountId}/${list.accountId}_${kind}_${slot}.png` : `storage/${username}_${kind}_${slot}.png`;
  return `${textureBase()}/textures/${file}${stamp === undefined ? '' : `?t=${stamp}`}`;
}

export function slotsOf(list: TextureList | null | undefined, kind: TextureKind): TextureSlot[] {
  return (kind === 'skin' ? list?.skins : list?.capes) ?? [];
}

export function activeSlot(list: TextureList | null | undefined, kind: TextureKind): TextureSlot | undefined {
  return slotsOf(list, kind).find((s) => s.isActive);
}

export async function getTextures(username: string): Promise<TextureList> {
  const res = await apiRequest(`/api/textures/${encodeURIComponent(username)}`);
  const body = (await res.json()) as Partial<TextureList>;
  return { ...(body.accountId ? { accountId: body.accountId } : {}), skins: body.skins ?? [], capes: body.capes ?? [] };
}

export async function uploadTexture(username: string, kind: TextureKind, slot: number, picture: Blob): Promise<void> {
  const form = new FormData();
  form.append('texture', picture, 'texture.png');
  form.append('username', username);
  form.append('type', kind);
  form.append('slot', String(slot));
  await apiRequest('/api/textures/upload', { method: 'POST', body: form });
}

export async function activateTexture(username: string, kind: TextureKind, slot: number): Promise<void> {
  await apiRequest('/api/textures/activate', { method: 'POST', body: JSON.stringify({ username, type: kind, slot }) });
}

export async function deleteTexture(username: string, kind: TextureKind, slot: number): Promise<void> {
  await apiRequest(`/api/textures/${encodeURIComponent(username)}/${kind}/${slot}`, { method: 'DELETE' });
}

import { useCallback, useEffect, useState } from 'react';
import { AccountManager } from '@/accounts/AccountManager';
import { notifyAccountChanged } from '@/accounts/types';
import { useTranslation } from '@/i18n/I18nProvider';
import { failureText } from '@/lib/failure';
import { readFileBytes, showFileDialog } from '@/services/files';
import { useToast } from '@/toast/ToastProvider';
import { activateTexture, deleteTexture, getTextures, slotsOf, textureImageUrl, uploadTexture, type TextureKind, type TextureList } from '../textures';

/** One slot's key, which also names the operation running on it. */
export const keyOf = (kind: TextureKind, slot: number) => `${kind}-${slot}`;

type OpKey = string | null;

/**
 * A player name's slots on the textures service and what a slot's buttons do: upload, use and
 * delete. The list loads each time the dialog opens; `stamp` changes whenever an image may have,
 * so that the pictures are asked for again.
 */
export function useTextureSlots(username: string, accountId: string | undefined, isOpen: boolean) {
  const { t } = useTranslation();
  const { showToast } = useToast();
  const [list, setList] = useState<TextureList | null>(null);
  const [loading, setLoading] = useState(true);
  const [stamp, setStamp] = useState(() => Date.now());
  const [uploading, setUploading] = useState<OpKey>(null);
  const [activating, setActivating] = useState<OpKey>(null);
  const [deleting, setDeleting] = useState<OpKey>(null);

  const loadList = useCallback(
    async (withSpinner: boolean) => {
      if (withSpinner) setLoading(true);
      try {
        setList(await getTextures(username));
      } catch (e) {
        console.error('Failed to load textures:', e);
        showToast(t('skins.loadFailed'), 'error');
      } finally {
        setLoading(false);
      }
    },
    [username, showToast, t],
  );

  useEffect(() => {
    if (!isOpen) return;
    setStamp(Date.now());
    void loadList(true);
    // Opening again loads again; the name does not change while open.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [isOpen]);

  const activate = async (kind: TextureKind, slot: number) => {
    setActivating(keyOf(kind, slot));
    try {
      await activateTexture(username, kind, slot);
      if (kind === 'skin' && accountId) {
        await AccountManager.getInstance().updateActiveSkin(accountId, textureImageUrl(list, username, kind, slot));
        notifyAccountChanged();
      }
      showToast(t(kind === 'skin' ? 'skins.skinActivated' : 'skins.capeActivated'), 'success');
      setStamp(Date.now());
      await loadList(false);
    } catch (e) {
      console.error('Activation error:', e);
      showToast(failureText(e) || t('skins.activationFailed'), 'error');
    } finally {
      setActivating(null);
    }
  };

  const upload = async (kind: TextureKind, slot: number) => {
    setUploading(keyOf(kind, slot));
    try {
      const path = await showFileDialog(t(kind === 'skin' ? 'skins.selectSkin' : 'skins.selectCape'), [{ name: t('skins.pngImage'), extensions: ['png'] }]);
      if (!path) return;
      const bytes = await readFileBytes(path);
      await uploadTexture(username, kind, slot, new Blob([new Uint8Array(bytes)], { type: 'image/png' }));
      showToast(t(kind === 'skin' ? 'skins.skinUploaded' : 'skins.capeUploaded'), 'success');
      setStamp(Date.now());
      await activate(kind, slot);
    } catch (e) {
      console.error('Upload error:', e);
      showToast(failureText(e) || t('skins.uploadFailed'), 'error');
    } finally {
      setUploading(null);
    }
  };

  const remove = async (kind: TextureKind, slot: number) => {
    setDeleting(keyOf(kind, slot));
    const wasActive = !!slotsOf(list, kind).find((s) => s.slot === slot)?.isActive;
    try {
      await deleteTexture(username, kind, slot);
      if (kind === 'skin' && accountId && wasActive) {
        await AccountManager.getInstance().updateActiveSkin(accountId, null);
        notifyAccountChanged();
      }
      showToast(t(kind === 'skin' ? 'skins.skinDeleted' : 'skins.capeDeleted'), 'success');
      setStamp(Date.now());
      await loadList(false);
    } catch (e) {
      console.error('Delete error:', e);
      showToast(failureText(e) || t('skins.deleteFailed'), 'error');
    } finally {
      setDeleting(null);
    }
  };

  /** Whether an operation runs on the slot, and which. */
  const running = (key: string) => ({ uploading: uploading === key, activating: activating === key, deleting: deleting === key });

  return { list, loading, stamp, running, activate, upload, remove };
}

export type TextureSlots = ReturnType<typeof useTextureSlots>;

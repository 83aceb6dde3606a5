// The skins and capes dialog of one player name: six slots on the maker's service, the switch
// for custom textures, and the result on the 3D model.
import * as Dialog from '@radix-ui/react-dialog';
import { Crown, ImageIcon, Loader2, Power, Shirt, Trash2, Upload, X } from 'lucide-react';
import { motion } from 'motion/react';
import { useCallback, useEffect, useState } from 'react';
import { AccountManager } from '@/accounts/AccountManager';
import { notifyAccountChanged } from '@/accounts/types';
import { Button } from '@/components/ui/button';
import { LAYER } from '@/components/ui/layers';
import { useTranslation } from '@/i18n/I18nProvider';
import { failureText } from '@/lib/failure';
import { cn } from '@/lib/utils';
import { readFileBytes, showFileDialog } from '@/services/files';
import { setSkinsEnabled } from '@/services/mods';
import { getSkinsEnabled } from '@/services/settings';
import { useSettingsStore } from '@/stores/settingsStore';
import { useToast } from '@/toast/ToastProvider';
import { SkinViewer3D } from './SkinViewer3D';
import {
  activateTexture,
  activeSlot,
  deleteTexture,
  getTextures,
  slotsOf,
  TEXTURE_SLOTS,
  textureImageUrl,
  uploadTexture,
  type TextureKind,
  type TextureList,
} from './textures';

export const VIEWER_DELAY_MS = 350;

export interface TextureManagerProps {
  /** The player name whose slots are shown. */
  username: string;
  /** The launcher account, whose chosen skin follows the active skin slot. */
  accountId?: string;
  /** The account's skin on the game's texture server, shown when no custom skin is active. */
  mojangSkinUrl?: string;
  isOpen: boolean;
  onClose(): void;
}

type OpKey = string | null;
const keyOf = (kind: TextureKind, slot: number) => `${kind}-${slot}`;

export function TextureManager({ username, accountId, mojangSkinUrl, isOpen, onClose }: TextureManagerProps) {
  const { t } = useTranslation();
  const { showToast } = useToast();
  const [list, setList] = useState<TextureList | null>(null);
  const [loading, setLoading] = useState(true);
  const [tab, setTab] = useState<TextureKind>('skin');
  const [stamp, setStamp] = useState(() => Date.now());
  const [skinsOn, setSkinsOn] = useState(false);
  const [toggling, setToggling] = useState(false);
  const [uploading, setUploading] = useState<OpKey>(null);
  const [activating, setActivating] = useState<OpKey>(null);
  const [deleting, setDeleting] = useState<OpKey>(null);
  const [showViewer, setShowViewer] = useState(false);

  const kindName = (kind: TextureKind) => t(kind === 'skin' ? 'skins.skin' : 'skins.cape');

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
    getSkinsEnabled().then(
      (on) => setSkinsOn(!!on),
      () => setSkinsOn(false),
    );
    setStamp(Date.now());
    void loadList(true);
    const timer = setTimeout(() => setShowViewer(true), VIEWER_DELAY_MS);
    return () => {
      clearTimeout(timer);
      setShowViewer(false);
    };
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

  const toggleSkins = async () => {
    if (toggling) return;
    setToggling(true);
    const next = !skinsOn;
    try {
      await setSkinsEnabled(next);
      setSkinsOn(next);
      // The Settings page saves its whole record: it must not write the old value back.
      const held = useSettingsStore.getState().settings;
      if (held) useSettingsStore.setState({ settings: { ...held, skinsEnabled: next } });
      showToast(t(next ? 'skins.enabledAll' : 'skins.disabledAll'), 'success');
    } catch (e) {
      console.error('Failed to toggle skins enabled:', e);
      showToast(t('skins.toggleFailed'), 'error');
    } finally {
      setToggling(false);
    }
  };

  const skin = activeSlot(list, 'skin');
  const cape = activeSlot(list, 'cape');
  const skinSources = [skin && textureImageUrl(list, username, 'skin', skin.slot, stamp), mojangSkinUrl];
  const capeSources = [cape && textureImageUrl(list, username, 'cape', cape.slot, stamp)];

  return (
    <Dialog.Root open={isOpen} onOpenChange={(o) => !o && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className={cn('fixed inset-0 grid place-items-center bg-black/70 p-4 backdrop-blur-sm data-[state=open]:animate-fadeIn', LAYER.modal)}>
          <Dialog.Content asChild aria-describedby={undefined}>
            <motion.div
              data-testid="texture-manager"
              initial={{ opacity: 0, scale: 0.95, y: 20 }}
              animate={{ opacity: 1, scale: 1, y: 0 }}
              className="flex max-h-[75vh] w-full max-w-3xl flex-col overflow-hidden rounded-2xl border bg-cv-dark-800 shadow-2xl"
            >
              <div className="flex items-center gap-3 border-b px-6 py-4">
                <span className="flex size-10 items-center justify-center rounded-xl bg-cv-orange/15 text-cv-orange">
                  <Shirt className="size-5" />
                </span>
                <div className="min-w-0 flex-1">
                  <Dialog.Title className="font-semibold">{t('skins.title')}</Dialog.Title>
                  <div className="truncate text-sm text-muted-foreground">{username}</div>
                </div>
                <button type="button" aria-label={t('skins.close')} onClick={onClose} className="rounded-md p-1.5 text-muted-foreground hover:bg-cv-dark-600 hover:text-white">
                  <X className="size-4" />
                </button>
              </div>

              <div className="flex items-center gap-3 border-b px-6 py-3">
                <Power className={cn('size-5', skinsOn ? 'text-green-400' : 'text-muted-foreground')} />
                <div className="min-w-0 flex-1">
                  <div className="text-sm font-medium">{t('skins.customTextures')}</div>
                  <div className="text-xs text-muted-foreground">{t(skinsOn ? 'skins.visibleOn' : 'skins.visibleOff')}</div>
                </div>
                <button
                  type="button"
                  role="switch"
                  aria-checked={skinsOn}
                  aria-label={t('skins.customTextures')}
                  disabled={toggling}
                  onClick={() => void toggleSkins()}
                  className={cn('relative h-6 w-11 rounded-full transition-colors disabled:opacity-50', skinsOn ? 'bg-green-500' : 'bg-cv-dark-600')}
                >
                  <span className={cn('absolute left-0.5 top-0.5 size-5 rounded-full bg-white transition-transform', skinsOn && 'translate-x-5')} />
                </button>
              </div>

              <div className="flex min-h-0 flex-1">
                <div className="relative w-[260px] shrink-0 border-r bg-cv-dark-900/60" data-testid="texture-preview">
                  {showViewer && (
                    <SkinViewer3D skins={skinSources} capes={capeSources} zoom={0.8} fov={50} autoRotate autoRotateSpeed={0} label={t('skins.preview')} logTag="TextureManager" />
                  )}
                  <div className="pointer-events-none absolute inset-x-0 bottom-2 text-center text-xs text-muted-foreground">{t('skins.preview')}</div>
                </div>

                <div className="min-w-0 flex-1 overflow-y-auto p-5">
                  <div role="tablist" className="mb-4 flex gap-2">
                    {(['skin', 'cape'] as const).map((kind) => {
                      const Icon = kind === 'skin' ? Shirt : Crown;
                      return (
                        <button
                          key={kind}
                          type="button"
                          role="tab"
                          aria-selected={tab === kind}
                          onClick={() => setTab(kind)}
                          className={cn(
                            'flex items-center gap-2 rounded-lg px-3 py-1.5 text-sm font-medium transition-colors',
                            tab === kind ? 'bg-cv-orange/15 text-cv-orange' : 'text-muted-foreground hover:bg-cv-dark-600 hover:text-white',
                          )}
                        >
                          <Icon className="size-4" />
                          {t(kind === 'skin' ? 'skins.skinsTab' : 'skins.capesTab')}
                        </button>
                      );
                    })}
                  </div>

                  {loading ? (
                    <div className="flex items-center justify-center gap-2 py-12 text-sm text-muted-foreground">
                      <Loader2 className="size-4 animate-spin" />
                      {t('skins.loading')}
                    </div>
                  ) : (
                    <>
                      <p className="text-sm">
                        <span className="font-medium">{t(tab === 'skin' ? 'skins.uploadSkins' : 'skins.uploadCapes')}</span>{' '}
                        <span className="text-muted-foreground">{t(tab === 'skin' ? 'skins.skinFormat' : 'skins.capeFormat')}</span>
                        <span className="text-muted-foreground">{t(tab === 'skin' ? 'skins.skinVisible' : 'skins.capeVisible')}</span>
                      </p>
                      <p className="mt-2 rounded-lg border border-cv-yellow/20 bg-cv-yellow/5 p-2.5 text-xs text-muted-foreground">{t('skins.cacheNote')}</p>
                      <div className="mt-4 grid grid-cols-3 gap-3">
                        {TEXTURE_SLOTS.map((slot) => {
                          const entry = slotsOf(list, tab).find((s) => s.slot === slot);
                          const key = keyOf(tab, slot);
                          const running = uploading === key || activating === key || deleting === key;
                          return (
                            <motion.div
                              key={key}
                              data-testid={`slot-${key}`}
                              initial={{ opacity: 0, y: 8 }}
                              animate={{ opacity: 1, y: 0 }}
                              transition={{ delay: 0.06 * slot }}
                              className={cn('flex flex-col items-center gap-2 rounded-xl border bg-cv-dark-700 p-3', entry?.isActive && 'border-cv-orange')}
                            >
                              <div className="flex w-full items-center justify-between text-xs">
                                <span className="text-muted-foreground">{t('skins.slot', { n: slot })}</span>
                                {entry?.isActive && <span className="rounded bg-cv-orange/20 px-1.5 py-0.5 font-semibold text-cv-orange">{t('skins.active')}</span>}
                              </div>
                              {entry ? (
                                <img
                                  src={textureImageUrl(list, username, tab, slot, stamp)}
                                  alt={`${kindName(tab)} ${slot}`}
                                  className={cn('object-contain [image-rendering:pixelated]', tab === 'skin' ? 'size-20' : 'h-10 w-20')}
                                />
                              ) : (
                                <div className={cn('flex items-center justify-center rounded-lg border border-dashed text-muted-foreground', tab === 'skin' ? 'size-20' : 'h-10 w-20')}>
                                  <ImageIcon className="size-5" />
                                </div>
                              )}
                              <div className="flex w-full flex-wrap justify-center gap-1">
                                {entry ? (
                                  <>
                                    {!entry.isActive && (
                                      <Button size="sm" variant="outline" disabled={running} onClick={() => void activate(tab, slot)}>
                                        {activating === key && <Loader2 className="size-3 animate-spin" />}
                                        {t('skins.use')}
                                      </Button>
                                    )}
                                    <Button size="sm" variant="outline" disabled={running} onClick={() => void upload(tab, slot)}>
                                      {uploading === key && <Loader2 className="size-3 animate-spin" />}
                                      {t('skins.replace')}
                                    </Button>
                                    <Button size="icon-sm" variant="ghost" aria-label={t('skins.delete')} disabled={running} onClick={() => void remove(tab, slot)}>
                                      {deleting === key ? <Loader2 className="size-3 animate-spin" /> : <Trash2 className="size-3.5" />}
                                    </Button>
                                  </>
                                ) : (
                                  <Button size="sm" variant="outline" disabled={running} onClick={() => void upload(tab, slot)}>
                                    {uploading === key ? <Loader2 className="size-3 animate-spin" /> : <Upload className="size-3" />}
                                    {t('skins.upload')}
                                  </Button>
                                )}
                              </div>
                            </motion.div>
                          );
                        })}
                      </div>
                    </>
                  )}
                </div>
              </div>
            </motion.div>
          </Dialog.Content>
        </Dialog.Overlay>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export default TextureManager;

// The skins and capes dialog of one player name: six slots on the maker's service, the switch
// for custom textures, and the result on the 3D model.
import * as Dialog from '@radix-ui/react-dialog';
import { Crown, Loader2, Shirt, X } from 'lucide-react';
import { motion } from 'motion/react';
import { useState } from 'react';
import { LAYER } from '@/components/ui/layers';
import { useTranslation } from '@/i18n/I18nProvider';
import { useReturnFocus } from '@/lib/focusNext';
import { cn } from '@/lib/utils';
import { TEXTURE_SLOTS, type TextureKind } from '../textures';
import { SkinsSwitch } from './SkinsSwitch';
import { SlotCard } from './SlotCard';
import { TexturePreview } from './TexturePreview';
import { useSkinsSwitch } from './useSkinsSwitch';
import { keyOf, useTextureSlots } from './useTextureSlots';

export { VIEWER_DELAY_MS } from './TexturePreview';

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

export function TextureManager({ username, accountId, mojangSkinUrl, isOpen, onClose }: TextureManagerProps) {
  const { t } = useTranslation();
  const skins = useSkinsSwitch(isOpen);
  const slots = useTextureSlots(username, accountId, isOpen);
  const [tab, setTab] = useState<TextureKind>('skin');
  const returnFocus = useReturnFocus(isOpen);

  return (
    <Dialog.Root open={isOpen} onOpenChange={(o) => !o && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className={cn('fixed inset-0 grid place-items-center bg-black/70 p-4 backdrop-blur-sm data-[state=open]:animate-fadeIn', LAYER.modal)}>
          <Dialog.Content asChild aria-describedby={undefined} {...returnFocus}>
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
                <button
                  type="button"
                  aria-label={t('skins.close')}
                  onClick={onClose}
                  className="rounded-md p-1.5 text-muted-foreground hover:bg-cv-dark-600 hover:text-white"
                >
                  <X className="size-4" />
                </button>
              </div>

              <SkinsSwitch {...skins} />

              <div className="flex min-h-0 flex-1">
                <TexturePreview isOpen={isOpen} list={slots.list} username={username} stamp={slots.stamp} mojangSkinUrl={mojangSkinUrl} />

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

                  {slots.loading ? (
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
                        {TEXTURE_SLOTS.map((slot) => (
                          <SlotCard key={keyOf(tab, slot)} kind={tab} slot={slot} username={username} slots={slots} />
                        ))}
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

import { ImageIcon, Loader2, Trash2, Upload } from 'lucide-react';
import { motion } from 'motion/react';
import { Button } from '@/components/ui/button';
import { useTranslation } from '@/i18n/I18nProvider';
import { cn } from '@/lib/utils';
import { slotsOf, textureImageUrl, type TextureKind } from '../textures';
import { keyOf, type TextureSlots } from './useTextureSlots';

/** One slot of a kind: its picture, or an empty frame, and its buttons. */
export function SlotCard({ kind, slot, username, slots }: { kind: TextureKind; slot: number; username: string; slots: TextureSlots }) {
  const { t } = useTranslation();
  const { list, stamp } = slots;
  const entry = slotsOf(list, kind).find((s) => s.slot === slot);
  const key = keyOf(kind, slot);
  const op = slots.running(key);
  const running = op.uploading || op.activating || op.deleting;
  const kindName = t(kind === 'skin' ? 'skins.skin' : 'skins.cape');
  return (
    <motion.div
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
          src={textureImageUrl(list, username, kind, slot, stamp)}
          alt={`${kindName} ${slot}`}
          className={cn('object-contain [image-rendering:pixelated]', kind === 'skin' ? 'size-20' : 'h-10 w-20')}
        />
      ) : (
        <div
          className={cn('flex items-center justify-center rounded-lg border border-dashed text-muted-foreground', kind === 'skin' ? 'size-20' : 'h-10 w-20')}
        >
          <ImageIcon className="size-5" />
        </div>
      )}
      <div className="flex w-full flex-wrap justify-center gap-1">
        {entry ? (
          <>
            {!entry.isActive && (
              <Button size="sm" variant="outline" disabled={running} onClick={() => void slots.activate(kind, slot)}>
                {op.activating && <Loader2 className="size-3 animate-spin" />}
                {t('skins.use')}
              </Button>
            )}
            <Button size="sm" variant="outline" disabled={running} onClick={() => void slots.upload(kind, slot)}>
              {op.uploading && <Loader2 className="size-3 animate-spin" />}
              {t('skins.replace')}
            </Button>
            <Button size="icon-sm" variant="ghost" aria-label={t('skins.delete')} disabled={running} onClick={() => void slots.remove(kind, slot)}>
              {op.deleting ? <Loader2 className="size-3 animate-spin" /> : <Trash2 className="size-3.5" />}
            </Button>
          </>
        ) : (
          <Button size="sm" variant="outline" disabled={running} onClick={() => void slots.upload(kind, slot)}>
            {op.uploading ? <Loader2 className="size-3 animate-spin" /> : <Upload className="size-3" />}
            {t('skins.upload')}
          </Button>
        )}
      </div>
    </motion.div>
  );
}

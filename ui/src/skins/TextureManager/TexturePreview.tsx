import { useEffect, useState } from 'react';
import { useTranslation } from '@/i18n/I18nProvider';
import { SkinViewer3D } from '../SkinViewer3D';
import { activeSlot, textureImageUrl, type TextureList } from '../textures';

export const VIEWER_DELAY_MS = 350;

/** The active skin and cape on the 3D model; the model comes a moment after the dialog opens. */
export function TexturePreview({
  isOpen,
  list,
  username,
  stamp,
  mojangSkinUrl,
}: {
  isOpen: boolean;
  list: TextureList | null;
  username: string;
  stamp: number;
  mojangSkinUrl?: string;
}) {
  const { t } = useTranslation();
  const [showViewer, setShowViewer] = useState(false);

  useEffect(() => {
    if (!isOpen) return;
    const timer = setTimeout(() => setShowViewer(true), VIEWER_DELAY_MS);
    return () => {
      clearTimeout(timer);
      setShowViewer(false);
    };
  }, [isOpen]);

  const skin = activeSlot(list, 'skin');
  const cape = activeSlot(list, 'cape');
  const skinSources = [skin && textureImageUrl(list, username, 'skin', skin.slot, stamp), mojangSkinUrl];
  const capeSources = [cape && textureImageUrl(list, username, 'cape', cape.slot, stamp)];

  return (
    <div className="relative w-[260px] shrink-0 border-r bg-cv-dark-900/60" data-testid="texture-preview">
      {showViewer && (
        <SkinViewer3D
          skins={skinSources}
          capes={capeSources}
          zoom={0.8}
          fov={50}
          autoRotate
          autoRotateSpeed={0}
          label={t('skins.preview')}
          logTag="TextureManager"
        />
      )}
      <div className="pointer-events-none absolute inset-x-0 bottom-2 text-center text-xs text-muted-foreground">{t('skins.preview')}</div>
    </div>
  );
}

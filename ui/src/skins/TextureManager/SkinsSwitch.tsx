import { Power } from 'lucide-react';
import { useTranslation } from '@/i18n/I18nProvider';
import { cn } from '@/lib/utils';
import type { useSkinsSwitch } from './useSkinsSwitch';

export function SkinsSwitch({ skinsOn, toggling, toggleSkins }: ReturnType<typeof useSkinsSwitch>) {
  const { t } = useTranslation();
  return (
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
  );
}

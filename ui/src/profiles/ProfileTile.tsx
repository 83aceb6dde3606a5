import { Check, Folder, Loader2, Package, Pencil, ShieldCheck, Trash2 } from 'lucide-react';
import type { Account } from '@/accounts/types';
import { skinUrlOf } from '@/accounts/useAccounts';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { useTranslation } from '@/i18n/I18nProvider';
import { useFocusTarget } from '@/lib/focusNext';
import { loaderOf, NO_LOADER } from '@/lib/loaders';
import { cn } from '@/lib/utils';
import { requiredJavaMajor } from '@/lib/versions';
import { PlayerHead } from '@/skins/PlayerHead';
import type { Profile } from '@/bridge/commandMap.generated';

export interface ProfileTileProps {
  profile: Profile;
  account: Account | null;
  selected: boolean;
  presetName: string | null;
  repairing: boolean;
  onSelect(): void;
  onEdit(): void;
  onMods(): void;
  onFolder(): void;
  onRepair(): void;
  onDelete(): void;
}

export function ProfileTile(p: ProfileTileProps) {
  const { t } = useTranslation();
  const { profile } = p;
  const followsActive = !profile.accountId;
  const accountLine = `${followsActive ? '↻ ' : ''}${p.account?.profile.username ?? (followsActive ? 'No active account' : 'No account')}`;
  const loader = loaderOf(profile.modLoader ?? '');
  // Vanilla is no loader: it has no badge.
  const badge = loader && loader.id !== NO_LOADER ? loader : undefined;
  // A new profile's tile takes the focus as it mounts.
  const focusRef = useFocusTarget<HTMLDivElement>(`profile:${profile.id}`);
  // The card's buttons act alone; a click between them selects the card.
  const act = (run: () => void) => (e: React.MouseEvent) => {
    e.stopPropagation();
    run();
  };

  return (
    <div
      ref={focusRef}
      tabIndex={-1}
      role="group"
      aria-label={profile.name}
      data-testid="profile-tile"
      data-profile={profile.id}
      onClick={p.onSelect}
      className={cn(
        'focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-ring',
        // Its edge is an inset ring where a border would be, and the top stripe of the chosen tile
        // an inset shadow: both follow the rounded corners over the see-through background without
        // a clip or a layer of the tile's own, which cost a frame's time each when the page
        // scrolls in a window that paints in software.
        'group relative cursor-pointer rounded-2xl bg-cv-dark-800/80 p-[calc(1.25rem+1px)] inset-ring inset-ring-border transition-[color,background-color,box-shadow] hover:inset-ring-cv-orange/40',
        p.selected && 'inset-ring-cv-orange shadow-[inset_0_5px_0_var(--color-cv-orange)] ring-1 ring-cv-orange/50',
      )}
    >
      <div className="flex items-center gap-3">
        <PlayerHead skinUrl={skinUrlOf(p.account)} size={48} className="rounded-lg" />
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-2">
            <span className="truncate text-lg font-bold" data-testid="profile-tile-name">
              {profile.name}
            </span>
            {p.selected && (
              <span className="flex items-center gap-1 text-[10px] font-bold text-cv-orange">
                <Check className="size-3" /> ACTIVE
              </span>
            )}
          </div>
          <div className="truncate text-xs text-muted-foreground">{accountLine}</div>
        </div>
      </div>
      <div className="mt-4 flex flex-wrap gap-1.5">
        <Badge variant="secondary">{profile.version}</Badge>
        {badge && <Badge className={badge.look}>{badge.name}</Badge>}
        <Badge variant="outline">Java {requiredJavaMajor(profile.version)}+</Badge>
        <Badge variant="outline">{(profile.memory / 1024).toFixed(1)}GB</Badge>
        {p.presetName && <Badge variant="outline">{p.presetName}</Badge>}
      </div>
      <div className="mt-4 flex items-center gap-1.5">
        <Button size="sm" variant="secondary" onClick={act(p.onEdit)}>
          <Pencil className="size-3.5" /> {t('common.edit')}
        </Button>
        {loader?.hasPresets && (
          <Button size="sm" variant="secondary" title="Manage Mods" onClick={act(p.onMods)} data-testid="profile-mods">
            <Package className="size-3.5" /> {t('mods.mods')}
          </Button>
        )}
        <span className="flex-1" />
        <Button size="icon-sm" variant="ghost" title={t('profiles.openFolder')} aria-label={t('profiles.openFolder')} onClick={act(p.onFolder)}>
          <Folder className="size-4" />
        </Button>
        <Button
          size="icon-sm"
          variant="ghost"
          title="Verify & Repair"
          aria-label="Verify & Repair"
          disabled={p.repairing}
          onClick={act(p.onRepair)}
          data-testid="profile-repair"
        >
          {p.repairing ? <Loader2 className="size-4 animate-spin" /> : <ShieldCheck className="size-4" />}
        </Button>
        <Button
          size="icon-sm"
          variant="ghost"
          title={t('common.delete')}
          aria-label={t('common.delete')}
          onClick={act(p.onDelete)}
          data-testid="profile-delete"
        >
          <Trash2 className="size-4 text-destructive" />
        </Button>
      </div>
    </div>
  );
}

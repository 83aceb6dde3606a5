import { Check, ChevronDown, Plus } from 'lucide-react';
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuLabel,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from '@/components/ui/dropdown-menu';
import { useTranslation } from '@/i18n/I18nProvider';
import { storedLoader } from '@/lib/loaders';
import { cn } from '@/lib/utils';
import type { Profile } from '@/bridge/commandMap.generated';

export interface ProfileChooserProps {
  profiles: readonly Profile[];
  selectedId: string | undefined;
  onSelect(id: string): void;
  onCreate(): void;
  triggerClassName?: string;
}

export function ProfileChooser({ profiles, selectedId, onSelect, onCreate, triggerClassName }: ProfileChooserProps) {
  const { t } = useTranslation();
  return (
    <DropdownMenu>
      <DropdownMenuTrigger data-testid="profile-chooser" className={triggerClassName}>
        {t('home.profile')}
        <ChevronDown className="size-3.5" />
      </DropdownMenuTrigger>
      <DropdownMenuContent align="end" sideOffset={6} className="min-w-[280px]">
        <DropdownMenuLabel>{t('home.selectProfile')}</DropdownMenuLabel>
        <div className="max-h-64 overflow-y-auto">
          {profiles.map((p) => {
            const selected = p.id === selectedId;
            return (
              <DropdownMenuItem key={p.id} onSelect={() => onSelect(p.id)} className={cn('justify-between', selected && 'bg-cv-orange/10 text-cv-orange')}>
                <div className="min-w-0">
                  <div className="truncate font-medium">{p.name}</div>
                  <div className="text-xs text-muted-foreground">
                    {p.version} • {storedLoader(p.modLoader)}
                  </div>
                </div>
                {selected && <Check className="size-4 shrink-0" />}
              </DropdownMenuItem>
            );
          })}
        </div>
        <DropdownMenuSeparator />
        <DropdownMenuItem onSelect={onCreate}>
          <Plus className="size-4" />
          {t('home.createNewProfile')}
        </DropdownMenuItem>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}

import { ChevronDown, User, UserPlus } from 'lucide-react';
import { useEffect } from 'react';
import { useNavigate } from 'react-router';
import { AccountManager } from '@/accounts/AccountManager';
import { notifyAccountChanged, type AccountType } from '@/accounts/types';
import { skinUrlOf, useAccounts } from '@/accounts/useAccounts';
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuSeparator, DropdownMenuTrigger } from '@/components/ui/dropdown-menu';
import { useTranslation } from '@/i18n/I18nProvider';
import { cn } from '@/lib/utils';
import { PlayerHead } from '@/skins/PlayerHead';

const TYPE_KEYS: Record<AccountType, string> = { MICROSOFT: 'topbar.typeMicrosoft', OFFLINE: 'topbar.typeOffline' };

export function AccountMenu() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { accounts, activeAccount: active } = useAccounts();

  // The store is set up here, once per start of the interface (expired sign-ins are renewed).
  useEffect(() => {
    AccountManager.getInstance()
      .initialize()
      .catch((e) => console.error('Failed to initialize accounts:', e));
  }, []);

  const onOpenChange = () => {
    AccountManager.getInstance()
      .initialize()
      .catch((e) => console.error('Failed to refresh accounts:', e));
  };

  const choose = async (id: string) => {
    try {
      await AccountManager.getInstance().setActiveAccount(id);
      notifyAccountChanged();
    } catch (e) {
      console.error('Failed to set active account:', e);
    }
  };

  return (
    <DropdownMenu onOpenChange={onOpenChange}>
      <DropdownMenuTrigger
        data-testid="account-menu"
        className="flex items-center gap-2 rounded-lg px-2 py-1.5 text-sm hover:bg-cv-dark-600 data-[state=open]:bg-cv-dark-600"
      >
        {active ? (
          <PlayerHead skinUrl={skinUrlOf(active)} size={28} className="size-7" alt={active.profile.username} />
        ) : (
          <User className="size-5 text-muted-foreground" />
        )}
        <span className="max-w-32 truncate">{active ? active.profile.username : t('topbar.noAccount')}</span>
        <ChevronDown className="size-3 text-muted-foreground" />
      </DropdownMenuTrigger>
      <DropdownMenuContent align="end" className="w-56">
        <div className="max-h-[320px] overflow-y-auto">
          {accounts.length === 0 ? (
            <div className="px-2 py-3 text-center text-sm text-muted-foreground">{t('topbar.noAccountsAdded')}</div>
          ) : (
            accounts.map((a) => (
              <DropdownMenuItem
                key={a.id}
                data-account-id={a.id}
                onSelect={() => void choose(a.id)}
                className={cn(a.id === active?.id && 'bg-cv-orange/10 text-cv-orange')}
              >
                <PlayerHead skinUrl={skinUrlOf(a)} size={32} className="size-8" alt={a.profile.username} />
                <div className="flex min-w-0 flex-1 flex-col">
                  <span className="truncate">{a.profile.username}</span>
                  <span className="text-xs text-muted-foreground">{t(TYPE_KEYS[a.type] ?? 'topbar.typeOffline')}</span>
                </div>
                {a.id === active?.id && <span className="size-2 rounded-full bg-cv-orange" aria-hidden="true" />}
              </DropdownMenuItem>
            ))
          )}
        </div>
        <DropdownMenuSeparator />
        <DropdownMenuItem onSelect={() => void navigate('/accounts')}>
          <UserPlus className="size-4" />
          {t('topbar.manageAccounts')}
        </DropdownMenuItem>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}

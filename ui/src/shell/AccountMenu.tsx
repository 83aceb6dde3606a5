import { ChevronDown, User, UserPlus } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { ACCOUNT_CHANGED, AccountManager, type Account } from '@/accounts/AccountManager';
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from '@/components/ui/dropdown-menu';
import { useTranslation } from '@/i18n/I18nProvider';
import { cn } from '@/lib/utils';
import { PlayerHead } from '@/skins/PlayerHead';

function skinOf(a: Account) {
  return a.profile.activeSkinUrl || a.profile.skinUrl;
}

function typeLabel(type: string) {
  const lower = type.toLowerCase();
  return lower.charAt(0).toUpperCase() + lower.slice(1);
}

export function AccountMenu() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [accounts, setAccounts] = useState<Account[]>([]);
  const [active, setActive] = useState<Account | null>(null);

  const read = useCallback(() => {
    const m = AccountManager.getInstance();
    setAccounts(m.getAccounts());
    setActive(m.getActiveAccount());
  }, []);

  useEffect(() => {
    AccountManager.getInstance()
      .initialize()
      .then(read)
      .catch((e) => console.error('Failed to initialize accounts:', e));
    window.addEventListener(ACCOUNT_CHANGED, read);
    return () => window.removeEventListener(ACCOUNT_CHANGED, read);
  }, [read]);

  const onOpenChange = () => {
    AccountManager.getInstance()
      .initialize()
      .then(read)
      .catch((e) => console.error('Failed to refresh accounts:', e));
  };

  const choose = async (id: string) => {
    try {
      await AccountManager.getInstance().setActiveAccount(id);
      read();
      window.dispatchEvent(new Event(ACCOUNT_CHANGED));
    } catch (e) {
      console.error('Failed to set active account:', e);
    }
  };

  return (
    <DropdownMenu onOpenChange={onOpenChange}>
      <DropdownMenuTrigger
        data-testid="account-menu"
        className="flex items-center gap-2 rounded-lg px-2 py-1.5 text-sm outline-none hover:bg-cv-dark-600"
      >
        {active ? (
          <PlayerHead skinUrl={skinOf(active)} size={28} className="size-7" />
        ) : (
          <User className="size-5 text-muted-foreground" />
        )}
        <span className="max-w-32 truncate">{active ? active.profile.username : t('topbar.noAccount')}</span>
        <ChevronDown className="size-3 text-muted-foreground" />
      </DropdownMenuTrigger>
      <DropdownMenuContent align="end" className="w-56">
        <div className="max-h-[320px] overflow-y-auto">
          {accounts.length === 0 ? (
            <div className="px-2 py-3 text-center text-sm text-muted-foreground">No accounts added</div>
          ) : (
            accounts.map((a) => (
              <DropdownMenuItem
                key={a.id}
                onSelect={() => void choose(a.id)}
                className={cn(a.id === active?.id && 'text-cv-orange')}
              >
                <PlayerHead skinUrl={skinOf(a)} size={32} className="size-8" />
                <div className="flex min-w-0 flex-1 flex-col">
                  <span className="truncate">{a.profile.username}</span>
                  <span className="text-xs text-muted-foreground">{typeLabel(a.type)}</span>
                </div>
                {a.id === active?.id && <span className="size-2 rounded-full bg-cv-orange" />}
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

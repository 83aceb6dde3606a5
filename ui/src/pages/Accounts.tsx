import { AlertTriangle, Check, RefreshCw, Shield, Shirt, Trash2, User, UserRound, Users } from 'lucide-react';
import { lazy, Suspense, useEffect, useRef } from 'react';
import { MicrosoftDialog } from '@/accounts/page/MicrosoftDialog';
import { NoGameDialog } from '@/accounts/page/NoGameDialog';
import { OfflineDialog } from '@/accounts/page/OfflineDialog';
import { useAccountsPage } from '@/accounts/page/useAccountsPage';
import type { Account } from '@/accounts/types';
import { skinUrlOf } from '@/accounts/useAccounts';
import { Button } from '@/components/ui/button';
import { ConfirmDialog } from '@/components/ui/confirm-dialog';
import { useTranslation } from '@/i18n/I18nProvider';
import { config } from '@/lib/config';
import { useFocusTarget } from '@/lib/focusNext';
import { cn } from '@/lib/utils';
import { openBrowserUrl } from '@/services/accounts';
import { PlayerHead } from '@/skins/PlayerHead';

const TextureManager = lazy(() => import('@/skins/TextureManager'));

// Made when the page's code loads, ahead of its first visit: the first date format of the
// interface loads the locale's calendar data, which takes a while.
const shortDate = new Intl.DateTimeFormat(undefined, { dateStyle: 'short' });

const openSite = () => void openBrowserUrl(config.gameSite).catch(() => {});
const openStore = () => void openBrowserUrl(`${config.gameSite}/store/minecraft-java-bedrock-edition-pc`).catch(() => {});

function MethodCard({
  icon,
  title,
  description,
  onClick,
  testId,
  children,
}: {
  icon: React.ReactNode;
  title: string;
  description?: React.ReactNode;
  onClick(): void;
  testId: string;
  children?: React.ReactNode;
}) {
  // The card's title is its button, stretched over the whole card; a control in the description
  // (the purchase link) stands above it, beside it rather than inside it.
  return (
    <div className="group relative flex items-center gap-4 rounded-2xl border bg-card/80 p-5 transition-colors hover:border-cv-orange/40 hover:bg-cv-dark-700">
      <span className="flex size-12 shrink-0 items-center justify-center rounded-xl bg-cv-orange/10 text-cv-orange transition-colors group-hover:bg-cv-orange/20">
        {icon}
      </span>
      <div className="min-w-0">
        <button
          type="button"
          data-testid={testId}
          onClick={onClick}
          className="font-semibold outline-none after:absolute after:inset-0 after:rounded-2xl focus-visible:after:ring-2 focus-visible:after:ring-cv-orange"
        >
          {title}
        </button>
        {description && <div className="relative mt-0.5 text-sm text-muted-foreground [&_button]:relative [&_button]:z-10">{description}</div>}
        {children}
      </div>
    </div>
  );
}

export default function Accounts() {
  const { t } = useTranslation();
  const page = useAccountsPage();
  const { accounts, activeId, busy } = page;

  const offlineCard = (
    <MethodCard
      testId="method-offline"
      icon={<UserRound className="size-6" />}
      title={t('accounts.offlineMode')}
      onClick={page.offline.openOffline}
      description={
        <>
          {t('accounts.playWithoutAuth')}
          {' — '}
          <button type="button" className="rounded text-cv-orange hover:underline" onClick={openSite}>
            {t('accounts.purchaseGame')}
          </button>
        </>
      }
    />
  );

  return (
    <div data-testid="page-accounts" className="mx-auto w-full max-w-7xl px-6 py-8">
      <header className="mb-6 flex items-center gap-4">
        <span className="flex size-12 items-center justify-center rounded-2xl bg-gradient-to-br from-cv-orange to-cv-yellow text-black shadow-lg">
          <Users className="size-6" />
        </span>
        <div>
          <h1 className="text-3xl font-bold">{t('accounts.title')}</h1>
          <p className="mt-1 text-muted-foreground">{t('accounts.subtitle')}</p>
        </div>
      </header>

      {accounts.length === 0 ? (
        <Welcome onOffline={page.offline.openOffline} onMicrosoft={page.microsoft.openMicrosoft} busy={busy} />
      ) : (
        <>
          <div className="grid gap-4 md:grid-cols-2">
            {offlineCard}
            <MethodCard
              testId="method-microsoft"
              icon={<Shield className="size-6" />}
              title={t('accounts.microsoftLogin')}
              description={t('accounts.officialLogin')}
              onClick={page.microsoft.openMicrosoft}
            />
          </div>
          <h2 className="mb-4 mt-8 text-lg font-semibold">{t('accounts.yourAccounts')}</h2>
          <ul className="space-y-3" data-testid="account-list">
            {accounts.map((a) => (
              <AccountRow
                key={a.id}
                account={a}
                active={a.id === activeId}
                clearing={page.clearing}
                onSetActive={() => void page.setActive(a.id)}
                onSkins={() => page.skins.open(a)}
                onClearCache={() => void page.clearCache()}
                onRemove={() => page.remove.ask(a)}
              />
            ))}
          </ul>
        </>
      )}

      {/* An open dialog shows the error itself, over the page: once is enough. */}
      {page.pageError && !page.offline.open && !page.microsoft.open && <ErrorBanner text={page.pageError} />}

      <OfflineDialog
        open={page.offline.open}
        name={page.offline.name}
        nameError={page.offline.nameError}
        busy={busy}
        error={page.pageError}
        setName={page.offline.setName}
        onClose={page.offline.closeOffline}
        onSubmit={() => void page.offline.addOffline()}
        onPurchase={openSite}
      />
      <MicrosoftDialog
        open={page.microsoft.open}
        busy={busy}
        error={page.pageError}
        manualCode={page.microsoft.manualCode}
        advanced={page.microsoft.advanced}
        setManualCode={page.microsoft.setManualCode}
        setAdvanced={page.microsoft.setAdvanced}
        onClose={page.microsoft.closeMicrosoft}
        onSignIn={() => void page.microsoft.signIn()}
        onComplete={() => void page.microsoft.completeManually()}
      />
      <NoGameDialog
        open={page.noGame.open}
        onClose={page.noGame.close}
        onTryAnother={page.noGame.tryAnother}
        onPurchase={() => {
          page.noGame.close();
          openStore();
        }}
      />
      <ConfirmDialog
        isOpen={!!page.remove.target}
        onClose={page.remove.cancel}
        onConfirm={() => void page.remove.confirm()}
        title={t('accounts.removeAccount')}
        description={t('accounts.removeAccountConfirm', { name: page.remove.target?.name ?? '' })}
        confirmText={t('common.delete')}
        cancelText={t('common.cancel')}
        variant="danger"
      />
      {page.skins.target && (
        <Suspense fallback={null}>
          <TextureManager username={page.skins.target.name} accountId={page.skins.target.id} isOpen onClose={page.skins.close} />
        </Suspense>
      )}
    </div>
  );
}

function ErrorBanner({ text }: { text: string }) {
  const ref = useRef<HTMLDivElement>(null);
  // The banner stands below the list; bring it into view when it says something new.
  useEffect(() => {
    ref.current?.scrollIntoView?.({ block: 'nearest', behavior: 'smooth' });
  }, [text]);
  return (
    <div
      ref={ref}
      role="alert"
      data-testid="accounts-error"
      className="mt-6 flex items-start gap-3 rounded-xl border border-destructive/30 bg-destructive/10 p-4 text-sm text-red-300"
    >
      <AlertTriangle className="mt-0.5 size-4 shrink-0 text-red-400" />
      <span className="break-words">{text}</span>
    </div>
  );
}

function Welcome({ onOffline, onMicrosoft, busy }: { onOffline(): void; onMicrosoft(): void; busy: boolean }) {
  const { t } = useTranslation();
  const steps = [
    [t('accounts.step1Title'), t('accounts.step1Description')],
    [t('accounts.step2Title'), t('accounts.step2Description')],
    [t('accounts.step3Title'), t('accounts.step3Description')],
  ];
  return (
    <section data-testid="accounts-welcome" className="rounded-3xl border bg-card/80 p-8 shadow-flat-lg">
      <span className="rounded-full border border-cv-orange/30 bg-cv-orange/10 px-3 py-1 text-xs font-semibold uppercase tracking-wide text-cv-orange">
        {t('accounts.gettingStarted')}
      </span>
      <h2 className="mt-4 text-2xl font-bold">{t('accounts.welcomeTitle')}</h2>
      <p className="mt-2 max-w-2xl text-muted-foreground">{t('accounts.welcomeDescription')}</p>
      <div className="mt-8 grid gap-8 lg:grid-cols-2">
        <ol className="space-y-4">
          {steps.map(([title, description], i) => (
            // The steps to come are grey, not faded: faded, their text could not be read.
            <li key={i} className="flex items-start gap-4">
              <span
                className={cn(
                  'flex size-9 shrink-0 items-center justify-center rounded-full text-sm font-bold',
                  i === 0 ? 'bg-gradient-to-br from-cv-orange to-cv-yellow text-black' : 'border bg-cv-dark-700 text-muted-foreground',
                )}
              >
                {i + 1}
              </span>
              <div>
                <div className={cn('font-semibold', i > 0 && 'text-muted-foreground')}>{title}</div>
                <div className="text-sm text-muted-foreground">{description}</div>
              </div>
            </li>
          ))}
        </ol>
        <div>
          <div className="mb-3 text-sm font-medium">{t('accounts.chooseMethod')}</div>
          <div className="space-y-3">
            <QuickButton
              testId="quick-offline"
              icon={<UserRound className="size-5" />}
              title={t('accounts.offlineMode')}
              description={t('accounts.offlineQuickDesc')}
              onClick={onOffline}
              disabled={busy}
            />
            <QuickButton
              testId="quick-microsoft"
              icon={<Shield className="size-5" />}
              title={t('accounts.microsoftLogin')}
              description={t('accounts.microsoftQuickDesc')}
              onClick={onMicrosoft}
              disabled={busy}
            />
          </div>
        </div>
      </div>
    </section>
  );
}

function QuickButton({
  icon,
  title,
  description,
  onClick,
  disabled,
  testId,
}: {
  icon: React.ReactNode;
  title: string;
  description: string;
  onClick(): void;
  disabled: boolean;
  testId: string;
}) {
  return (
    <button
      type="button"
      data-testid={testId}
      disabled={disabled}
      onClick={onClick}
      className="flex w-full items-center gap-4 rounded-2xl border bg-cv-dark-700 p-4 text-left transition-colors hover:border-cv-orange/40 hover:bg-cv-dark-600 disabled:opacity-50"
    >
      <span className="flex size-10 shrink-0 items-center justify-center rounded-xl bg-cv-orange/10 text-cv-orange">{icon}</span>
      <span>
        <span className="block font-semibold">{title}</span>
        <span className="block text-sm text-muted-foreground">{description}</span>
      </span>
    </button>
  );
}

function AccountRow({
  account,
  active,
  clearing,
  onSetActive,
  onSkins,
  onClearCache,
  onRemove,
}: {
  account: Account;
  active: boolean;
  clearing: boolean;
  onSetActive(): void;
  onSkins(): void;
  onClearCache(): void;
  onRemove(): void;
}) {
  const { t } = useTranslation();
  const created = new Date(account.createdAt);
  const date = Number.isNaN(created.getTime()) ? '' : shortDate.format(created);
  const TypeIcon = account.type === 'MICROSOFT' ? Shield : User;
  const focusRef = useFocusTarget<HTMLLIElement>(`account:${account.id}`);
  return (
    <li
      ref={focusRef}
      tabIndex={-1}
      aria-label={account.profile.username}
      data-testid="account-card"
      data-account-id={account.id}
      className={cn(
        'focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-ring flex flex-wrap items-center gap-4 rounded-2xl border bg-card/80 p-4',
        active && 'border-cv-orange/40',
      )}
    >
      <div className="relative">
        <PlayerHead skinUrl={skinUrlOf(account)} size={56} className="size-14 rounded-lg" alt={account.profile.username} />
        {active && (
          <span
            data-testid="active-badge"
            className="absolute -bottom-1 -right-1 flex size-5 items-center justify-center rounded-full bg-cv-orange text-black ring-2 ring-card"
          >
            <Check className="size-3" strokeWidth={3} />
          </span>
        )}
      </div>
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2">
          <span className="truncate font-semibold">{account.profile.username}</span>
          <TypeIcon className="size-4 text-muted-foreground" aria-hidden="true" />
          <span className="rounded-md border px-1.5 py-0.5 text-[0.65rem] font-semibold tracking-wide text-muted-foreground">{account.type}</span>
        </div>
        <div className="mt-0.5 text-xs text-muted-foreground">
          {t('accounts.added')} {date}
        </div>
      </div>
      <div className="flex flex-wrap items-center gap-2">
        {!active && (
          <Button size="sm" variant="outline" onClick={onSetActive}>
            {t('accounts.setActive')}
          </Button>
        )}
        <Button size="sm" variant="outline" onClick={onSkins}>
          <Shirt className="size-3.5" />
          {t('accounts.skinsAndCapes')}
        </Button>
        <Button size="sm" variant="ghost" title={t('accounts.clearCacheTooltip')} disabled={clearing} onClick={onClearCache}>
          <RefreshCw className={cn('size-3.5', clearing && 'animate-spin')} />
          {t('accounts.clearCache')}
        </Button>
        <Button size="icon-sm" variant="ghost" aria-label={t('accounts.removeAccount')} onClick={onRemove} className="text-muted-foreground hover:text-red-400">
          <Trash2 className="size-4" />
        </Button>
      </div>
    </li>
  );
}

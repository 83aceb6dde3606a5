import { Server, WifiOff } from 'lucide-react';
import { useCallback, useRef, useState } from 'react';
import { AccountManager } from '@/accounts/AccountManager';
import { StepSpinner } from '@/components/ui/step-spinner';
import { LaunchAnimation } from '@/home/LaunchAnimation';
import { useHomeData } from '@/home/homeData';
import { clearPingCache, newPingCache, usePartnerPings } from '@/partners/pings';
import { useTranslation } from '@/i18n/I18nProvider';
import type { Partner } from '@/launch/partners';
import { partnerCards } from '@/partners/cards';
import { PartnerCard } from '@/partners/PartnerCard';
import { quickJoin } from '@/partners/quickJoin';
import { useProfileStore } from '@/stores/profileStore';
import { useToast } from '@/toast/ToastProvider';
import { PageFrame } from './PageFrame';

// This page's own ping cache, apart from the Home page's, kept until the interface restarts.
const pingCache = newPingCache();

/** For tests: the next visit pings every partner again. */
export function resetPartnerPings(): void {
  clearPingCache(pingCache);
}

export default function Partners() {
  const { t } = useTranslation();
  const { showToast } = useToast();
  const { partners, error } = useHomeData();
  const pingOf = usePartnerPings(partners, pingCache);
  const [animating, setAnimating] = useState(false);
  const [failed, setFailed] = useState<ReadonlySet<string>>(() => new Set());
  const markFailed = useCallback((src: string) => setFailed((f) => new Set(f).add(src)), []);

  // The join reads what the page holds at the moment of the click.
  const live = useRef({ partners, t, showToast });
  live.current = { partners, t, showToast };
  const onJoin = useCallback(async (card: Partner) => {
    const { partners: all, t: tr, showToast: toast } = live.current;
    const accounts = AccountManager.getInstance();
    // Already done by the top bar as a rule; a failure leaves no account, which the join reports.
    await accounts.initialize().catch(() => {});
    await quickJoin(card, useProfileStore.getState().selectedProfile, {
      t: tr,
      accounts,
      partners: all,
      showError: (text) => toast(text, 'error'),
      onLaunchSent: () => setAnimating(true),
    });
  }, []);

  const cards = partnerCards(partners);
  return (
    <PageFrame testId="page-partners" title={t('partners.title')} subtitle={t('partners.subtitle')} icon={<Server className="size-6" />}>
      {cards.length === 0 && error ? (
        <div
          data-testid="partners-failed"
          role="status"
          className="flex items-center justify-center gap-3 rounded-2xl border bg-cv-dark-800/80 p-12 text-muted-foreground"
        >
          <WifiOff className="size-5 shrink-0 text-warning" />
          {t('partners.loadFailed')}
        </div>
      ) : cards.length === 0 ? (
        <div data-testid="partners-loading" className="flex items-center justify-center gap-3 rounded-2xl border bg-cv-dark-800/80 p-12 text-muted-foreground">
          <StepSpinner className="size-5 text-cv-orange" />
          {t('partners.loading')}
        </div>
      ) : (
        <div data-testid="partner-grid" className="grid grid-cols-1 gap-4 md:grid-cols-2 lg:grid-cols-3">
          {cards.map((p, n) => (
            <PartnerCard
              key={`${p.id}-${n}`}
              partner={p}
              position={n}
              status={pingOf(p.serverIp)}
              failed={failed}
              onImageFail={markFailed}
              onJoin={(p) => void onJoin(p)}
            />
          ))}
        </div>
      )}
      <LaunchAnimation isVisible={animating} onComplete={() => setAnimating(false)} />
    </PageFrame>
  );
}

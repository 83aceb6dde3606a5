import { ChevronRight } from 'lucide-react';
import { useState } from 'react';
import { Link } from 'react-router';
import { useTranslation } from '@/i18n/I18nProvider';
import type { Partner } from '@/launch/partners';
import { cn } from '@/lib/utils';
import { PartnerImage } from '@/partners/PartnerImage';
import type { PingStatus } from '@/partners/pings';

export const PANEL_ENTRIES = 5;

const RANKS = [
  { badge: 'bg-amber-500 text-black', border: 'border-amber-300/40 hover:border-amber-300/70' },
  { badge: 'bg-sky-400 text-black', border: 'border-sky-300/40 hover:border-sky-300/70' },
  { badge: 'bg-emerald-400 text-black', border: 'border-emerald-300/40 hover:border-emerald-300/70' },
  { badge: 'bg-purple-400 text-black', border: 'border-purple-300/40 hover:border-purple-300/70' },
  { badge: 'bg-rose-400 text-black', border: 'border-rose-300/40 hover:border-rose-300/70' },
] as const;

/** Five entries: the partners in order, then copies of the first with ids counted on from its id. */
export function panelEntries(partners: readonly Partner[]): Partner[] {
  const out = partners.slice(0, PANEL_ENTRIES);
  const first = partners[0];
  if (!first) return out;
  for (let i = out.length; i < PANEL_ENTRIES; i++) {
    const id = typeof first.id === 'number' ? first.id + i : `${Number(first.id) + i}`;
    out.push({ ...first, id });
  }
  return out;
}

export interface PartnerPanelProps {
  partners: readonly Partner[];
  pingOf(serverIp: string): PingStatus;
  onJoin(partner: Partner): void;
}

export function PartnerPanel({ partners, pingOf, onJoin }: PartnerPanelProps) {
  const { t } = useTranslation();
  const [failed, setFailed] = useState<ReadonlySet<string>>(() => new Set());
  const markFailed = (src: string) => setFailed((f) => new Set(f).add(src));
  return (
    <aside data-testid="partner-panel" className="flex flex-col rounded-2xl border bg-cv-dark-800/80 p-4 backdrop-blur">
      <div className="mb-3 flex items-start justify-between gap-2">
        <div>
          <h2 className="font-bold">{t('home.partnerServers')}</h2>
          <p className="text-xs text-muted-foreground">{t('home.clickToQuickJoin')}</p>
        </div>
        <Link to="/partners" className="flex items-center gap-0.5 whitespace-nowrap text-xs text-cv-orange hover:underline">
          {t('home.viewAllServers')}
          <ChevronRight className="size-3.5" />
        </Link>
      </div>
      <div className="flex flex-1 flex-col gap-2">
        {panelEntries(partners).map((p, i) => {
          const status = pingOf(p.serverIp);
          const ping = status.state === 'online' ? status.answer : undefined;
          const rank = RANKS[i];
          return (
            <button
              key={`${p.id}-${i}`}
              type="button"
              onClick={() => onJoin(p)}
              className={cn(
                'flex items-center gap-3 rounded-xl border bg-cv-dark-900/60 p-2.5 text-left transition-colors hover:bg-cv-dark-600/60',
                rank.border,
              )}
            >
              <div className="relative flex size-11 shrink-0 items-center justify-center overflow-hidden rounded-lg bg-cv-dark-700">
                <PartnerImage sources={[ping?.favicon, p.logoUrl]} failed={failed} onFail={markFailed} />
              </div>
              <div className="min-w-0 flex-1">
                <div className="flex items-center gap-2">
                  <span className={cn('rounded px-1.5 text-[0.65rem] font-bold', rank.badge)}>#{i + 1}</span>
                  <span className="truncate text-sm font-semibold">{p.name}</span>
                </div>
                <div className="mt-0.5 flex items-center gap-1.5 text-xs text-muted-foreground">
                  <span
                    data-testid="partner-dot"
                    data-state={status.state}
                    title={status.state === 'offline' ? t('partners.offline') : undefined}
                    className={cn('size-1.5 shrink-0 rounded-full', ping ? 'bg-green-500' : 'bg-zinc-500')}
                  />
                  <span className="truncate">{p.serverIp}</span>
                  {ping && (
                    <span className="ml-auto shrink-0 font-mono">
                      {ping.online}/{ping.max}
                    </span>
                  )}
                </div>
              </div>
            </button>
          );
        })}
      </div>
    </aside>
  );
}

// One card of the Partners page. The first five are featured, each in its rank's colours.
import { useTranslation } from '@/i18n/I18nProvider';
import type { Partner } from '@/launch/partners';
import { cn } from '@/lib/utils';
import type { PingStatus } from '@/partners/pings';
import { PartnerImage } from './PartnerImage';

const RANKS = [
  { tint: 'from-amber-400/25 via-orange-500/10', badge: 'from-amber-400 to-orange-500', glow: 'from-amber-400 via-orange-500 to-amber-400' },
  { tint: 'from-sky-400/25 via-blue-500/10', badge: 'from-sky-400 to-blue-500', glow: 'from-sky-400 via-blue-500 to-sky-400' },
  { tint: 'from-green-400/25 via-green-600/10', badge: 'from-green-400 to-green-600', glow: 'from-green-400 via-green-600 to-green-400' },
  { tint: 'from-purple-400/25 via-indigo-500/10', badge: 'from-purple-400 to-indigo-500', glow: 'from-purple-400 via-indigo-500 to-purple-400' },
  { tint: 'from-pink-400/25 via-rose-500/10', badge: 'from-pink-400 to-rose-500', glow: 'from-pink-400 via-rose-500 to-pink-400' },
] as const;

const STATUS_TEXT = { checking: 'partners.checking', online: 'partners.online', offline: 'partners.offline' } as const;

export interface PartnerCardProps {
  partner: Partner;
  /** Position in the grid, from 0. */
  position: number;
  status: PingStatus;
  failed: ReadonlySet<string>;
  onImageFail(src: string): void;
  onJoin(partner: Partner): void;
}

export function PartnerCard({ partner, position, status, failed, onImageFail, onJoin }: PartnerCardProps) {
  const { t } = useTranslation();
  const ping = status.state === 'online' ? status.answer : undefined;
  const rank = RANKS[position];
  const first = position === 0;
  const text = ping?.motd || partner.description || t('partners.defaultDescription');
  return (
    <button
      type="button"
      data-testid="partner-card"
      data-featured={rank ? 'true' : undefined}
      onClick={() => onJoin(partner)}
      className={cn(
        // No clip to the rounded corners and no blurred shadow on the card: both are drawn again
        // for every frame the page scrolls where the window paints in software. The overlays
        // take the corners themselves, and the first card's glow is rings of fading amber. A
        // rounded border over anything see-through puts the card in a layer of its own at every
        // frame there: the ranked cards' borders are the opaque colours they gave over the card,
        // the others keep their see-through background with an inset ring for an edge.
        'group relative flex flex-col gap-3 rounded-2xl text-left transition-all',
        rank
          ? cn(
              'border bg-cv-dark-800 p-4 hover:-translate-y-0.5 hover:border-[color-mix(in_srgb,var(--color-cv-yellow)_70%,var(--color-cv-dark-800))]',
              first
                ? 'border-[color-mix(in_srgb,var(--color-amber-400)_60%,var(--color-cv-dark-800))] shadow-[0_0_0_3px_oklch(76.9%_0.188_70.08/16%),0_0_0_8px_oklch(76.9%_0.188_70.08/9%),0_0_0_14px_oklch(76.9%_0.188_70.08/4%)]'
                : 'border-[color-mix(in_srgb,white_10%,var(--color-cv-dark-800))]',
            )
          : 'bg-cv-dark-800/80 p-[calc(1rem+1px)] inset-ring inset-ring-border hover:inset-ring-cv-orange/60',
      )}
    >
      {rank && (
        <>
          <div className={cn('pointer-events-none absolute inset-0 rounded-[inherit] bg-gradient-to-br to-transparent', rank.tint)} />
          <div
            className={cn(
              'pointer-events-none absolute -inset-px -z-0 rounded-2xl bg-gradient-to-r bg-[length:200%_200%] opacity-0 blur-md transition-opacity duration-500 group-hover:opacity-40 group-hover:animate-gradient-xy',
              rank.glow,
            )}
          />
          <span
            className={cn(
              'absolute right-3 top-3 flex size-8 items-center justify-center rounded-full bg-gradient-to-br text-xs font-bold text-black shadow-md',
              rank.badge,
            )}
          >
            #{position + 1}
          </span>
        </>
      )}
      <div className="relative flex items-center gap-3 pr-10">
        <div
          className={cn('relative flex size-14 shrink-0 items-center justify-center overflow-hidden rounded-xl bg-cv-dark-700', rank && 'ring-2 ring-white/10')}
        >
          <PartnerImage sources={[ping?.favicon, partner.logoUrl]} failed={failed} onFail={onImageFail} iconClass="size-7" />
          {rank && (
            <span className={cn('absolute bottom-0.5 left-0.5 rounded bg-gradient-to-br px-1 text-[0.6rem] font-bold text-black', rank.badge)}>
              #{position + 1}
            </span>
          )}
        </div>
        <div className="min-w-0">
          <div data-testid="partner-name" className={cn('truncate font-bold transition-colors', rank ? 'text-white' : 'group-hover:text-cv-orange')}>
            {partner.name}
          </div>
          <div className="truncate font-mono text-xs text-muted-foreground">{partner.serverIp}</div>
        </div>
      </div>
      <p data-testid="partner-text" className="relative line-clamp-2 min-h-[2.5em] text-sm text-muted-foreground">
        {text}
      </p>
      <div className="relative mt-auto flex items-center justify-between text-xs">
        <span data-testid="partner-status" data-online={ping ? 'true' : 'false'} data-state={status.state} className="flex items-center gap-1.5">
          <span className={cn('size-2 rounded-full', ping ? 'bg-green-500' : 'bg-zinc-500')} />
          <span className={ping ? 'text-green-400' : 'text-muted-foreground'}>{t(STATUS_TEXT[status.state])}</span>
        </span>
        {ping && (
          <span data-testid="partner-players" className="font-mono text-muted-foreground">
            {ping.online}/{ping.max}
          </span>
        )}
      </div>
    </button>
  );
}

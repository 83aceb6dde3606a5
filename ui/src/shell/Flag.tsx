// The language menu's flags, drawn here: a flag emoji needs a colour emoji font, which neither
// every machine nor every web engine has, and without one it shows as two letter boxes.
import type { ReactNode } from 'react';
import type { LanguageCode } from '@/i18n/languages';
import { cn } from '@/lib/utils';

// Every flag on a 30 × 20 field.
const W = 30;
const H = 20;

const bands = (colours: readonly string[], vertical = false) =>
  colours.map((fill, i) =>
    vertical ? (
      <rect key={i} x={(i * W) / colours.length} width={W / colours.length} height={H} fill={fill} />
    ) : (
      <rect key={i} y={(i * H) / colours.length} width={W} height={H / colours.length} fill={fill} />
    ),
  );

function usa(): ReactNode {
  const stripe = H / 13;
  const cantonW = 12;
  const cantonH = stripe * 7;
  const stars: ReactNode[] = [];
  for (let r = 0; r < 4; r++) for (let c = 0; c < 5; c++) stars.push(<circle key={`${r}-${c}`} cx={1.4 + c * 2.3} cy={1.1 + r * 1.7} r={0.45} fill="#fff" />);
  return (
    <>
      <rect width={W} height={H} fill="#fff" />
      {Array.from({ length: 7 }, (_, i) => (
        <rect key={i} y={i * 2 * stripe} width={W} height={stripe} fill="#B22234" />
      ))}
      <rect width={cantonW} height={cantonH} fill="#3C3B6E" />
      {stars}
    </>
  );
}

const FLAGS: Record<LanguageCode, () => ReactNode> = {
  en: usa,
  es: () => (
    <>
      <rect width={W} height={H} fill="#AA151B" />
      <rect y={H / 4} width={W} height={H / 2} fill="#F1BF00" />
    </>
  ),
  fr: () => bands(['#0055A4', '#fff', '#EF4135'], true),
  de: () => bands(['#000', '#DD0000', '#FFCE00']),
  pt: () => (
    <>
      <rect width={W} height={H} fill="#009C3B" />
      <polygon points={`${W / 2},2 ${W - 3},${H / 2} ${W / 2},${H - 2} 3,${H / 2}`} fill="#FFDF00" />
      <circle cx={W / 2} cy={H / 2} r={4.6} fill="#002776" />
    </>
  ),
  nl: () => bands(['#AE1C28', '#fff', '#21468B']),
  hi: () => (
    <>
      {bands(['#FF9933', '#fff', '#138808'])}
      <circle cx={W / 2} cy={H / 2} r={2.6} fill="none" stroke="#000080" strokeWidth={0.7} />
      <circle cx={W / 2} cy={H / 2} r={0.6} fill="#000080" />
    </>
  ),
  ru: () => bands(['#fff', '#0039A6', '#D52B1E']),
  pl: () => bands(['#fff', '#DC143C']),
};

export function Flag({ code, className }: { code: LanguageCode; className?: string }) {
  return (
    <svg
      viewBox={`0 0 ${W} ${H}`}
      aria-hidden="true"
      data-testid="flag"
      className={cn('h-3.5 w-[1.3125rem] shrink-0 overflow-hidden rounded-[2px] ring-1 ring-white/15', className)}
    >
      {FLAGS[code]()}
    </svg>
  );
}

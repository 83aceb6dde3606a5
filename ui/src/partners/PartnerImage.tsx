import { Server } from 'lucide-react';
import { cn } from '@/lib/utils';

/** The first picture that exists and has not failed on this visit, else a server icon. */
export function PartnerImage({
  sources,
  failed,
  onFail,
  iconClass = 'size-6',
}: {
  sources: readonly (string | null | undefined)[];
  failed: ReadonlySet<string>;
  onFail(src: string): void;
  iconClass?: string;
}) {
  const src = sources.find((s): s is string => !!s && !failed.has(s));
  if (!src) return <Server data-testid="partner-icon" className={cn('text-muted-foreground', iconClass)} />;
  return <img src={src} alt="" className="size-full object-cover [image-rendering:pixelated]" onError={() => onFail(src)} />;
}

import { Package } from 'lucide-react';
import { useState } from 'react';
import { cn } from '@/lib/utils';

export function ModIcon({ url, className }: { url?: string | null; className?: string }) {
  const [failed, setFailed] = useState(false);
  if (!url || failed) return <Package className={cn('text-muted-foreground', className)} />;
  return <img src={url} alt="" className={cn('rounded object-cover', className)} onError={() => setFailed(true)} />;
}

export function RowIcon({ url }: { url?: string | null }) {
  const [failed, setFailed] = useState(false);
  if (!url || failed) return <span className="size-9 shrink-0" />;
  return <img src={url} alt="" className="size-9 shrink-0 rounded object-cover" onError={() => setFailed(true)} />;
}

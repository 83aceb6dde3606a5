// Server status pings of the partner lists. Each page keeps its own cache for the life of the
// interface; a partner that has answered once is not pinged again.
import { useEffect, useState } from 'react';
import type { Partner } from '@/launch/partners';
import { portOf } from '@/launch/partners';
import { pingMinecraftServer, type ServerPingResult } from '@/services/launcher';

export const PING_INTERVAL_MS = 30_000;

export type PingCache = Map<string, ServerPingResult>;

/** A server's icon is drawn only as image data; anything else a server sends is dropped. */
export function safeServerIcon(favicon: unknown): string | null {
  return typeof favicon === 'string' && /^data:image\//i.test(favicon) ? favicon : null;
}

export function usePartnerPings(partners: readonly Partner[], cache: PingCache): ReadonlyMap<string, ServerPingResult> {
  const [, setVersion] = useState(0);
  useEffect(() => {
    if (partners.length === 0) return;
    // The set pinged is the one without an answer when the page showed or the list changed.
    const pending = partners.filter((p) => !cache.has(p.serverIp));
    if (pending.length === 0) return;
    let alive = true;
    const pingAll = () => {
      for (const p of pending) {
        pingMinecraftServer(p.serverIp, portOf(p)).then(
          (answer) => {
            cache.set(p.serverIp, { ...answer, favicon: safeServerIcon(answer.favicon) });
            if (alive) setVersion((v) => v + 1);
          },
          () => {},
        );
      }
    };
    pingAll();
    const timer = setInterval(pingAll, PING_INTERVAL_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [partners, cache]);
  return cache;
}

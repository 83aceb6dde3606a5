// Server status pings of the partner lists. Each page keeps its own cache for the life of the
// interface; a partner that has answered once is not pinged again, one whose ping failed is shown
// as offline and pinged again at the page's next round.
import { useState } from 'react';
import { usePaintedEffect } from '@/lib/idle';
import type { Partner } from '@/launch/partners';
import { portOf } from '@/launch/partners';
import { pingMinecraftServer } from '@/services/system';
import type { ServerPingResult } from '@/bridge/commandMap.generated';

export const PING_INTERVAL_MS = 30_000;

/** A server as the lists show it: not yet known, answering, or not answering its last ping. */
export type PingStatus = { state: 'checking' } | { state: 'online'; answer: ServerPingResult } | { state: 'offline' };

/** A server's icon is drawn only as image data; anything else a server sends is dropped. */
export function safeServerIcon(favicon: unknown): string | null {
  return typeof favicon === 'string' && /^data:image\//i.test(favicon) ? favicon : null;
}

export interface PingCache {
  readonly answers: Map<string, ServerPingResult>;
  /** Servers whose latest ping failed and that have never answered. */
  readonly offline: Set<string>;
}

export function newPingCache(): PingCache {
  return { answers: new Map(), offline: new Set() };
}

export function clearPingCache(cache: PingCache): void {
  cache.answers.clear();
  cache.offline.clear();
}

const CHECKING: PingStatus = { state: 'checking' };
const OFFLINE: PingStatus = { state: 'offline' };

export function pingStatus(cache: PingCache, serverIp: string): PingStatus {
  const answer = cache.answers.get(serverIp);
  if (answer) return { state: 'online', answer };
  return cache.offline.has(serverIp) ? OFFLINE : CHECKING;
}

/** Pings the partners without an answer now and every 30 s while mounted; answers their status. */
export function usePartnerPings(partners: readonly Partner[], cache: PingCache): (serverIp: string) => PingStatus {
  const [, setVersion] = useState(0);
  usePaintedEffect(() => {
    if (partners.length === 0) return;
    // The set pinged is the one without an answer when the page showed or the list changed.
    const pending = partners.filter((p) => !cache.answers.has(p.serverIp));
    if (pending.length === 0) return;
    let alive = true;
    const changed = () => alive && setVersion((v) => v + 1);
    const pingAll = () => {
      for (const p of pending) {
        pingMinecraftServer(p.serverIp, portOf(p)).then(
          (answer) => {
            cache.answers.set(p.serverIp, { ...answer, favicon: safeServerIcon(answer.favicon) });
            cache.offline.delete(p.serverIp);
            changed();
          },
          () => {
            if (cache.answers.has(p.serverIp) || cache.offline.has(p.serverIp)) return;
            cache.offline.add(p.serverIp);
            changed();
          },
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
  return (serverIp) => pingStatus(cache, serverIp);
}

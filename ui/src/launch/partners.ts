import type { PartnerServerInfo } from '@/types';

export const DEFAULT_SERVER_PORT = 25565;

/** A partner server as the maker's API lists it (the fields the interface reads). */
export interface Partner {
  id: number | string;
  name: string;
  serverIp: string;
  serverPort?: number | null;
  logoUrl?: string | null;
  description?: string | null;
}

/** The server a launch joins; only the address and the port reach the backend. */
export interface JoinTarget {
  id: string;
  name: string;
  address: string;
  port: number;
}

export function portOf(p: Pick<Partner, 'serverPort'>): number {
  return p.serverPort ?? DEFAULT_SERVER_PORT;
}

export function joinTarget(p: Partner): JoinTarget {
  return { id: String(p.id), name: p.name, address: p.serverIp, port: portOf(p) };
}

/** The partner entries every launch writes into the game's server list. */
export function partnerEntries(partners: readonly Partner[]): PartnerServerInfo[] {
  return partners.map((p) => ({ name: p.name, ip: p.serverIp, port: portOf(p) }));
}

// The machine and the servers the page shows: hardware, memory, server pings.
import { invoke } from '@/bridge/bridge';

export interface HardwareInfo {
  cpuModel?: string | null;
  cpuLogicalCores?: number | null;
  ramUsedMb?: number | null;
  ramTotalMb?: number | null;
  diskUsedGb?: number | null;
  diskTotalGb?: number | null;
  ramAvailableMb?: number | null;
  diskAvailableGb?: number | null;
}

export interface ServerPingResult {
  online: number;
  max: number;
  version: string;
  motd: string;
  favicon?: string | null;
}

/** Null until the backend has gathered its snapshot. */
export function getHardwareMetadata(): Promise<HardwareInfo | null> {
  return invoke<HardwareInfo | null>('get_hardware_metadata');
}

export function getTotalMemoryMb(): Promise<number> {
  return invoke<number>('get_total_memory_mb');
}

export function pingMinecraftServer(host: string, port: number): Promise<ServerPingResult> {
  return invoke<ServerPingResult>('ping_minecraft_server', { host, port });
}

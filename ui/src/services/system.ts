// The machine and the servers the page shows: hardware, memory, server pings.
import { invoke } from '@/bridge/bridge';
import type { HardwareInfo, ServerPingResult } from '@/bridge/commandMap.generated';

/** Null until the backend has gathered its snapshot. */
export function getHardwareMetadata(): Promise<HardwareInfo | null> {
  return invoke('get_hardware_metadata');
}

export function getTotalMemoryMb(): Promise<number> {
  return invoke('get_total_memory_mb');
}

export function pingMinecraftServer(host: string, port: number): Promise<ServerPingResult> {
  return invoke('ping_minecraft_server', { host, port });
}

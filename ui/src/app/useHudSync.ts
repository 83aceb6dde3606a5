import { useEffect } from 'react';
import { logger } from '@/lib/logger';
import { syncHudMods } from '@/services/mods';

export const HUD_SYNC_DELAY_MS = 2000;

export async function runHudSync(): Promise<void> {
  logger.info('[HUD Sync] Timer fired, calling sync_hud_mods...');
  logger.info('[HUD Sync] Starting background HUD mod sync...');
  try {
    const result = await syncHudMods();
    for (const r of result.results ?? []) {
      if (r.error) logger.warn(`[HUD Sync] ${r.version}: Failed - ${r.error}`);
      else if (r.updated) logger.info(`[HUD Sync] ${r.version}: Updated, synced to ${r.profiles_updated.length} profiles`);
      else if (r.profiles_updated.length > 0) logger.info(`[HUD Sync] ${r.version}: Synced to ${r.profiles_updated.length} profiles`);
    }
    if (result.total_profiles_updated > 0) logger.info(`[HUD Sync] Complete: ${result.total_profiles_updated} profiles updated`);
    else logger.info('[HUD Sync] Complete: All profiles up to date');
  } catch (e) {
    logger.error('[HUD Sync] Failed:', e);
  }
}

/** Refreshes the HUD mod of every profile once per start, a little after the window shows. */
export function useHudSync(): void {
  useEffect(() => {
    logger.info('[HUD Sync] Hook mounted, hasSynced:', false);
    logger.info('[HUD Sync] Scheduling sync in 2 seconds...');
    const timer = setTimeout(() => void runHudSync(), HUD_SYNC_DELAY_MS);
    return () => clearTimeout(timer);
  }, []);
}

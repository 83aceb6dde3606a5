// The game's log and the folders the shell opens.
import { invoke } from '@/bridge/bridge';
import type { GameLogChunk } from '@/bridge/commandMap.generated';

/** The game log's lines from a byte position on. */
export function getGameLog(profileId: string | null, position: number): Promise<GameLogChunk> {
  return invoke('get_game_log', { profileId, position });
}

export function openFolder(path: string): Promise<void> {
  return invoke('open_folder', { path }).then(() => undefined);
}

export function openGameLogsFolder(profileId: string | null): Promise<void> {
  return invoke('open_game_logs_folder', { profileId }).then(() => undefined);
}

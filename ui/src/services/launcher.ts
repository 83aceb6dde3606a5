// The game process: its launch, its state, its end.
import { invoke, type ArgsOf } from '@/bridge/bridge';
import type { GameCrashInfo } from '@/bridge/commandMap.generated';

export function launchGame(args: ArgsOf<'launch_game'>): Promise<void> {
  return invoke('launch_game', args).then(() => undefined);
}

export function isGameRunning(): Promise<boolean> {
  return invoke('is_game_running');
}

/** What the last game's exit left behind when it crashed; null otherwise. */
export function getGameCrashInfo(): Promise<GameCrashInfo | null> {
  return invoke('get_game_crash_info');
}

export function killGame(): Promise<void> {
  return invoke('kill_game').then(() => undefined);
}

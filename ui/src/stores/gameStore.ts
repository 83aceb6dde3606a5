import { Analytics } from '@/analytics/Analytics';
import { failureText } from '@/lib/failure';
import { storedLoader } from '@/lib/loaders';
import { logger } from '@/lib/logger';
import * as backend from '@/services/launcher';
import type { PartnerServerInfo, ServerTarget } from '@/types';
import type { GameCrashInfo } from '@/bridge/commandMap.generated';
import { create } from './store';

/** What one game launch asks for. */
export interface LaunchRequest {
  profileId: string;
  version: string;
  javaPath: string;
  memory: number;
  modLoader?: string | null;
  /** The server to join straight away. */
  server?: ServerTarget | null;
  /** Written to the multiplayer list before the game starts. */
  partners?: readonly PartnerServerInfo[];
}

interface GameState {
  isGameRunning: boolean;
  isLaunching: boolean;
  error: string | null;
  gameStartTime: number | null;
  lastGameVersion: string | null;
  crashInfo: GameCrashInfo | null;

  launchGame(request: LaunchRequest): Promise<void>;
  checkGameRunning(): Promise<boolean>;
  killGame(): Promise<void>;
  startPolling(): () => void;
  dismissCrash(): void;
}

// Bumped whenever a launch answers, so that a poll sent before it cannot mark the new game stopped.
let launchSeq = 0;
// While the player's stop is on its way, an end seen by a poll is that stop, not a crash: the
// forced termination leaves a non-zero exit code behind.
let stopsInFlight = 0;

export const useGameStore = create<GameState>()((set, get) => ({
  isGameRunning: false,
  isLaunching: false,
  error: null,
  gameStartTime: null,
  lastGameVersion: null,
  crashInfo: null,

  async launchGame({ profileId, version, javaPath, memory, modLoader, server, partners = [] }) {
    const started = performance.now();
    logger.info(`Launching game: profile=${profileId}, version=${version}, memory=${memory}MB, modLoader=${modLoader || 'none'}`);
    if (server) logger.info(`Server connection: ${server.address}:${server.port}`);
    if (partners.length > 0) logger.info(`Writing ${partners.length} partner servers to multiplayer list`);
    set({ isLaunching: true, error: null });
    try {
      await backend.launchGame({
        profileId,
        version,
        javaPath,
        memory,
        modLoader: modLoader || null,
        serverAddress: server?.address ?? null,
        serverPort: server?.port ?? null,
        partners: partners.map((p) => ({ name: p.name, ip: p.ip, port: p.port })),
      });
      logger.info(`[LAUNCH TIMING] invoke('launch_game') round-trip: ${Math.round(performance.now() - started)}ms`);
      logger.info('Game launched successfully');
      launchSeq++;
      set({ isLaunching: false, isGameRunning: true, gameStartTime: Date.now(), lastGameVersion: version });
      Analytics.track('game_launch', { mcVersion: version, modLoader: storedLoader(modLoader), hasServer: !!server });
    } catch (e) {
      logger.error('Failed to launch game:', e);
      set({ error: failureText(e), isLaunching: false });
    }
  },

  async checkGameRunning() {
    const seq = launchSeq;
    let running: boolean;
    try {
      running = await backend.isGameRunning();
    } catch (e) {
      logger.error('Failed to check game status:', e);
      set({ error: failureText(e) });
      return false;
    }
    if (seq !== launchSeq) return running;
    const before = get();
    if (before.isGameRunning && !running) {
      // The first check to see the end marks the game stopped before it waits again, so that
      // overlapping checks act on one exit once.
      set({ isGameRunning: false, gameStartTime: null });
      logger.info('Game stopped running');
      const meta: Record<string, unknown> = {};
      if (before.gameStartTime != null) meta.sessionDurationSeconds = Math.floor((Date.now() - before.gameStartTime) / 1000);
      if (before.lastGameVersion) meta.mcVersion = before.lastGameVersion;
      Analytics.track('game_exit', meta);
      if (stopsInFlight > 0) return running;
      let crash: GameCrashInfo | null = null;
      try {
        crash = await backend.getGameCrashInfo();
      } catch {
        crash = null;
      }
      if (crash) {
        logger.warn(`Game crashed with exit code ${crash.exitCode}`);
        set({ crashInfo: crash });
      }
      return running;
    }
    if (before.isGameRunning !== running) set({ isGameRunning: running });
    return running;
  },

  async killGame() {
    logger.info('Killing game process');
    stopsInFlight++;
    try {
      await backend.killGame();
      logger.info('Game process killed');
      set({ isGameRunning: false, isLaunching: false });
    } catch (e) {
      logger.error('Failed to kill game:', e);
      set({ error: failureText(e) });
    } finally {
      stopsInFlight--;
    }
  },

  startPolling() {
    const timer = setInterval(() => void get().checkGameRunning(), 500);
    return () => clearInterval(timer);
  },

  dismissCrash() {
    set({ crashInfo: null });
  },
}));

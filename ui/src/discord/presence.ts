// The Discord presence switches, driven by the setting and the game state. Every failure is only
// logged; the connected state changes only once a connect or a disconnect has answered.
import { failureText } from '@/lib/failure';
import { logger } from '@/lib/logger';
import { discord } from '@/services/discord';

export class PresenceSwitch {
  connected = false;
  private lastRunning = false;
  /** The switch as last set, followed once the command under way has answered. */
  private wanted: boolean | undefined;
  private busy = false;
  private ended = false;

  setSwitch(on: boolean): void {
    if (this.ended) return;
    this.wanted = on;
    this.reconcile();
  }

  private reconcile(): void {
    if (this.busy || this.wanted === undefined || this.wanted === this.connected) return;
    this.busy = true;
    const on = this.wanted;
    (on ? discord.connect() : discord.disconnect())
      .then(
        () => {
          this.connected = on;
          logger.info(on ? '[Discord RPC] Connected' : '[Discord RPC] Disconnected');
        },
        (e) => {
          logger.warn(`[Discord RPC] Failed to ${on ? 'connect' : 'disconnect'}: ${failureText(e)}`);
          // A failed switch is not tried again until the setting changes.
          this.wanted = undefined;
        },
      )
      .finally(() => this.settle());
  }

  private settle(): void {
    this.busy = false;
    if (this.ended) this.end();
    else this.reconcile();
  }

  /** The game state or the selected version changed; `on` is the switch now. */
  update(on: boolean, running: boolean, version: string | undefined): void {
    if (!on || !this.connected) return;
    if (running && !this.lastRunning) {
      discord.setPlaying(version ?? 'Unknown').catch((e) => logger.warn(`[Discord RPC] Failed to set playing: ${failureText(e)}`));
    } else if (!running && this.lastRunning) {
      discord.setLauncher().catch((e) => logger.warn(`[Discord RPC] Failed to set launcher: ${failureText(e)}`));
    }
    this.lastRunning = running;
  }

  /** The application ends: a connection, also one still being made, is closed quietly. */
  end(): void {
    this.wanted = false;
    this.ended = true;
    if (this.busy || !this.connected) return;
    this.connected = false;
    discord.disconnect().catch(() => {});
  }
}

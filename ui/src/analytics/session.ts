// Session tracking: one identifier per start of the page, a heartbeat at start and every minute,
// the session end at unload. Failures are written to the log only.
import { failureText } from '@/lib/failure';
import { logger } from '@/lib/logger';
import { endSession, sendHeartbeat as sendHeartbeatCommand, setExceptionSessionId } from '@/services/telemetry';
import { makeSessionId } from './sessionId';

export const HEARTBEAT_INTERVAL_MS = 60_000;

let trackingId: string | undefined;
let heartbeatTimer: ReturnType<typeof setInterval> | undefined;

/** Made on first use; the exception reporter is told the same identifier. */
export function trackingSessionId(): string {
  if (trackingId) return trackingId;
  const id = makeSessionId();
  trackingId = id;
  setExceptionSessionId(id).catch((e) => logger.debug(`[Exceptions] Failed to sync session id: ${failureText(e)}`));
  return id;
}

export async function sendHeartbeat(): Promise<void> {
  const id = trackingSessionId();
  logger.info(`[Heartbeat] Sending for session: ${id}`);
  try {
    await sendHeartbeatCommand(id);
    logger.info('[Heartbeat] Sent successfully');
  } catch (e) {
    logger.error(`[Heartbeat] Failed: ${failureText(e)}`);
  }
}

export function startSessionTracking(): void {
  logger.info('Starting session tracking');
  void sendHeartbeat();
  if (heartbeatTimer === undefined) {
    heartbeatTimer = setInterval(() => void sendHeartbeat(), HEARTBEAT_INTERVAL_MS);
    logger.debug('Heartbeat interval started (60s)');
  }
}

export function stopSessionTracking(): void {
  logger.info('Stopping session tracking');
  if (heartbeatTimer !== undefined) {
    clearInterval(heartbeatTimer);
    heartbeatTimer = undefined;
    logger.debug('Heartbeat interval cleared');
  }
  const id = trackingId;
  if (!id) return;
  logger.debug(`Sending disconnect for session: ${id}`);
  endSession(id).then(
    () => logger.debug('Disconnect sent successfully'),
    (e) => logger.debug(`Disconnect failed: ${failureText(e)}`),
  );
}

/** For tests: forgets the identifier and the timer. */
export function resetSessionTracking(): void {
  clearInterval(heartbeatTimer);
  heartbeatTimer = undefined;
  trackingId = undefined;
}

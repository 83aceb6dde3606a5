// Usage events. Stores and pages record through `Analytics.track`; the tracker queues them and
// sends them in batches through the backend's `post_api`.
import { config } from '@/lib/config';
import { logger } from '@/lib/logger';
import { getAppVersion } from '@/services/app';
import { postApi } from '@/services/telemetry';
import { makeSessionId } from './sessionId';

export type UsageMetadata = Readonly<Record<string, unknown>>;

export interface UsageTracker {
  init(): Promise<void>;
  track(eventType: string, metadata?: UsageMetadata): void;
  setLanguage(code: string): void;
  destroy(): void;
}

export interface UsageEvent {
  sessionId: string;
  eventType: string;
  appVersion: string;
  platform: Platform;
  language: string;
  metadata?: UsageMetadata;
  clientTimestamp: string;
}

export type Platform = 'windows' | 'macos' | 'linux' | 'unknown';

export const FLUSH_INTERVAL_MS = 30_000;
export const FLUSH_AT = 20;
export const BATCH_SIZE = 50;
export const RETRY_DELAYS_MS = [2_000, 8_000, 20_000] as const;
export const KEPT_AT_CLOSE = 500;

export const BUFFER_KEY = 'corvalith-analytics-buffer';
export const APP_VERSION_KEY = 'corvalith-app-version';
export const SESSION_KEY = 'corvalith-analytics-session';
export const EVENTS_PATH = '/api/launcher-analytics/events';
const UNKNOWN_VERSION = '0.0.0';

export function platformOf(userAgent: string): Platform {
  const ua = userAgent.toLowerCase();
  if (ua.includes('win')) return 'windows';
  if (ua.includes('mac')) return 'macos';
  if (ua.includes('linux')) return 'linux';
  return 'unknown';
}

/** What the tracker needs from the page; tests hand in their own. */
export interface TrackerEnv {
  userAgent: string;
  local?: Storage;
  session?: Storage;
  appVersion(): Promise<string>;
  send(url: string, body: unknown): Promise<unknown>;
  apiBase: string;
}

function pageEnv(): TrackerEnv {
  const storage = (which: 'localStorage' | 'sessionStorage') => {
    try {
      return window[which];
    } catch {
      return undefined;
    }
  };
  return {
    userAgent: typeof navigator === 'undefined' ? '' : navigator.userAgent,
    local: storage('localStorage'),
    session: storage('sessionStorage'),
    appVersion: getAppVersion,
    send: postApi,
    apiBase: config.apiBase,
  };
}

export class AnalyticsTracker implements UsageTracker {
  queue: UsageEvent[] = [];
  readonly sessionId: string;
  appVersion = UNKNOWN_VERSION;
  readonly platform: Platform;
  language = 'en';
  isFlushing = false;
  initialized = false;
  private flushTimer: ReturnType<typeof setInterval> | undefined;

  constructor(private readonly env: TrackerEnv = pageEnv()) {
    this.sessionId = this.resolveSessionId();
    this.platform = platformOf(env.userAgent);
    this.loadBufferedEvents();
  }

  async init(): Promise<void> {
    try {
      this.appVersion = await this.env.appVersion();
    } catch {
      this.appVersion = UNKNOWN_VERSION;
    }
    if (this.appVersion !== UNKNOWN_VERSION) {
      try {
        const last = this.env.local?.getItem(APP_VERSION_KEY);
        if (last && last !== this.appVersion) this.track('app_update', { fromVersion: last, toVersion: this.appVersion });
        this.env.local?.setItem(APP_VERSION_KEY, this.appVersion);
      } catch {
        // Without storage an update cannot be told apart from a first start.
      }
    }
    clearInterval(this.flushTimer);
    this.flushTimer = setInterval(() => this.flush(), FLUSH_INTERVAL_MS);
    this.initialized = true;
    logger.debug(`[Analytics] Initialized – v${this.appVersion} ${this.platform}`);
  }

  track(eventType: string, metadata?: UsageMetadata): void {
    const event: UsageEvent = {
      sessionId: this.sessionId,
      eventType,
      appVersion: this.appVersion,
      platform: this.platform,
      language: this.language,
      ...(metadata ? { metadata } : {}),
      clientTimestamp: new Date().toISOString(),
    };
    this.queue.push(event);
    logger.debug(`[Analytics] Queued: ${eventType}`);
    if (this.initialized && this.queue.length >= FLUSH_AT) this.flush();
  }

  setLanguage(code: string): void {
    this.language = code;
  }

  getSessionId(): string {
    return this.sessionId;
  }

  flush(): void {
    if (this.isFlushing || this.queue.length === 0) return;
    this.isFlushing = true;
    const batch = this.queue.splice(0, BATCH_SIZE);
    void this.sendWithRetry(batch, 0);
  }

  async sendWithRetry(batch: UsageEvent[], attempt: number): Promise<void> {
    try {
      await this.env.send(`${this.env.apiBase}${EVENTS_PATH}`, { events: batch });
    } catch {
      this.handleFlushFailure(batch, attempt);
      return;
    }
    logger.debug(`[Analytics] Flushed ${batch.length} events`);
    this.isFlushing = false;
    if (this.queue.length >= FLUSH_AT) this.flush();
  }

  handleFlushFailure(batch: UsageEvent[], attempt: number): void {
    if (attempt < RETRY_DELAYS_MS.length) {
      const delay = RETRY_DELAYS_MS[attempt] ?? RETRY_DELAYS_MS[RETRY_DELAYS_MS.length - 1];
      logger.debug(`[Analytics] Flush failed (attempt ${attempt + 1}), retrying in ${delay}ms`);
      setTimeout(() => void this.sendWithRetry(batch, attempt + 1), delay);
      return;
    }
    this.queue.unshift(...batch);
    logger.debug(`[Analytics] Flush failed after ${RETRY_DELAYS_MS.length} retries, ${batch.length} events re-queued`);
    this.isFlushing = false;
  }

  destroy(): void {
    clearInterval(this.flushTimer);
    this.flushTimer = undefined;
    if (this.queue.length > 0) {
      this.flush();
      this.persistToLocalStorage();
    }
  }

  private resolveSessionId(): string {
    try {
      const stored = this.env.session?.getItem(SESSION_KEY);
      if (stored) return stored;
      const id = makeSessionId();
      this.env.session?.setItem(SESSION_KEY, id);
      return id;
    } catch {
      return makeSessionId();
    }
  }

  private loadBufferedEvents(): void {
    try {
      const text = this.env.local?.getItem(BUFFER_KEY);
      if (!text) return;
      const events: unknown = JSON.parse(text);
      if (!Array.isArray(events) || events.length === 0) return;
      this.queue.push(...(events as UsageEvent[]));
      this.env.local?.removeItem(BUFFER_KEY);
      logger.debug(`[Analytics] Loaded ${events.length} buffered events from previous session`);
    } catch {
      // A buffer we cannot read is left behind.
    }
  }

  private persistToLocalStorage(): void {
    try {
      this.env.local?.setItem(BUFFER_KEY, JSON.stringify(this.queue.slice(0, KEPT_AT_CLOSE)));
    } catch {
      // The events are lost with the window.
    }
  }
}

const noTracker: UsageTracker = {
  init: async () => {},
  track: () => {},
  setLanguage: () => {},
  destroy: () => {},
};

let tracker: UsageTracker = noTracker;

export const Analytics: UsageTracker = {
  init: () => tracker.init(),
  track: (eventType, metadata) => tracker.track(eventType, metadata),
  setLanguage: (code) => tracker.setLanguage(code),
  destroy: () => tracker.destroy(),
};

/** Puts a tracker behind `Analytics`: the page's own at start, a recording one in tests. */
export function installTracker(t: UsageTracker | undefined): void {
  tracker = t ?? noTracker;
}

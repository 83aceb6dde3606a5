// Usage events. Stores and pages record through `Analytics.track`; the batching and sending
// through `post_api` are not built yet, so events go nowhere for now.

export type UsageMetadata = Readonly<Record<string, unknown>>;

export interface UsageTracker {
  init(): Promise<void>;
  track(eventType: string, metadata?: UsageMetadata): void;
  setLanguage(code: string): void;
  destroy(): void;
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

/** Puts a tracker behind `Analytics` (the real one when it comes; a recording one in tests). */
export function installTracker(t: UsageTracker | undefined): void {
  tracker = t ?? noTracker;
}

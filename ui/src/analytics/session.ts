// Session heartbeat and session end: not built yet. The start-up sequence already calls these.
export function startSessionTracking(): void {}
export function stopSessionTracking(): void {}

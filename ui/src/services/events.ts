// How the services hand on the backend's events: a subscription that is a plain stop function.
import { listen, type EventName, type PayloadOf, type Unlisten } from '@/bridge/bridge';

export type { Unlisten };

/** Stops following; `ready` settles once the backend delivers the event, or the listen failed. */
export type Subscription = Unlisten & { ready: Promise<void> };

/**
 * Follows `event`, handing its payloads to `handler`. The listen call answers later: a stop that
 * comes first still takes effect, and a second stop does nothing. A failed listen is logged under
 * `failure` and leaves a subscription that delivers nothing.
 */
export function follow<E extends EventName>(event: E, handler: (payload: PayloadOf<E>) => void, failure: string): Subscription {
  let unlisten: Unlisten | undefined;
  let stopped = false;
  const ready = listen(event, (e) => handler(e.payload)).then(
    (u) => (stopped ? u() : (unlisten = u)),
    (e) => console.error(failure, e),
  );
  const stop = () => {
    if (stopped) return;
    stopped = true;
    unlisten?.();
  };
  return Object.assign(stop, { ready: ready.then(() => undefined) });
}

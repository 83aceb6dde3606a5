// The one door to the backend. The service modules (src/services) call `invoke` and `listen`;
// nothing else in the interface touches a transport.
import type { ArgsRest, CommandName, EventName, PayloadOf, ResultOf } from './commands';
import { loopbackToken, loopbackTransport } from './loopback';
import { nativeHandler, nativeTransport } from './native';
import type { Transport } from './transport';

export type { ArgsOf, ArgsRest, CallOf, CommandName, EventName, Invocation, PayloadOf, ResultOf } from './commands';

export interface BridgeEvent<T = unknown> {
  event: EventName;
  payload: T;
}
export type EventHandler<T = unknown> = (event: BridgeEvent<T>) => void;
export type Unlisten = () => void;
/** What a transport carries as a call's arguments. */
export type Args = Record<string, unknown>;

export interface Bridge {
  /** Resolves with the command's JSON result; rejects with its error value (normally a text). */
  invoke<C extends CommandName>(cmd: C, ...args: ArgsRest<C>): Promise<ResultOf<C>>;
  /** Resolves, once the backend delivers the event, with the function that stops listening. */
  listen<E extends EventName>(event: E, handler: EventHandler<PayloadOf<E>>): Promise<Unlisten>;
}

export function createBridge(transport: Transport): Bridge {
  const listeners = new Map<string, Set<EventHandler<never>>>();
  let connected = false;

  const invoke = async <C extends CommandName>(cmd: C, ...[args]: ArgsRest<C>): Promise<ResultOf<C>> => {
    const answer = await transport.call(cmd, (args ?? {}) as Args);
    if (!answer.ok) throw answer.error;
    // The backend's answer to this command, as the command table declares it.
    return answer.value as ResultOf<C>;
  };

  const deliver = (event: string, payload: unknown) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const h of [...set]) {
      try {
        (h as EventHandler)({ event: event as EventName, payload });
      } catch (e) {
        console.error(`listener of ${event} failed:`, e);
      }
    }
  };

  const listen = async <E extends EventName>(event: E, handler: EventHandler<PayloadOf<E>>): Promise<Unlisten> => {
    if (!connected) {
      connected = true;
      transport.connectEvents(deliver);
    }
    let set = listeners.get(event);
    const first = !set || set.size === 0;
    if (!set) listeners.set(event, (set = new Set()));
    const h = handler as EventHandler<never>;
    set.add(h);
    if (first) {
      let answer: { kept?: unknown[] } | null;
      try {
        answer = await invoke('plugin:event|listen', { event });
      } catch (e) {
        set.delete(h);
        throw e;
      }
      // Notices that came before anything listened arrive with the answer.
      for (const payload of answer?.kept ?? []) deliver(event, payload);
    }
    let stopped = false;
    return () => {
      if (stopped) return;
      stopped = true;
      set.delete(h);
      if (set.size === 0) invoke('plugin:event|unlisten', { event }).catch(() => {});
    };
  };

  return { invoke, listen };
}

let current: Bridge | undefined;

function defaultBridge(): Bridge {
  const handler = nativeHandler();
  return createBridge(handler ? nativeTransport(handler) : loopbackTransport({ token: loopbackToken() }));
}

function bridge(): Bridge {
  return (current ??= defaultBridge());
}

/** Replaces the bridge, for tests that drive the interface against a fake backend. */
export function installBridge(b: Bridge | undefined): void {
  current = b;
}

export function invoke<C extends CommandName>(cmd: C, ...args: ArgsRest<C>): Promise<ResultOf<C>> {
  return bridge().invoke(cmd, ...args);
}

export function listen<E extends EventName>(event: E, handler: EventHandler<PayloadOf<E>>): Promise<Unlisten> {
  return bridge().listen(event, handler);
}

export interface Channel {
  /** What a command takes as its channel argument (`onEvent`). */
  id: number;
  close: Unlisten;
}

// Numbers start at random so that a reloaded page does not pick up an earlier page's channel.
let nextChannel = Math.floor(Math.random() * 1_000_000_000);

/** Opens a channel for one call's messages; the backend sends them as the event `channel://<id>`. */
export async function openChannel<T>(onMessage: (message: T) => void): Promise<Channel> {
  const id = nextChannel++;
  // A channel's messages are what its caller's command sends on it.
  const close = await listen(`channel://${id}`, (e) => onMessage(e.payload as T));
  return { id, close };
}

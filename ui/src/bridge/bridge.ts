// The one door to the backend. The service modules (src/services) call `invoke` and `listen`;
// nothing else in the interface touches a transport.
import type { EventName, Invocation } from './commands';
import { loopbackToken, loopbackTransport } from './loopback';
import { nativeHandler, nativeTransport } from './native';
import type { Transport } from './transport';

export type { ArgsOf, CallOf, CommandName, EventName, Invocation } from './commands';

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
  invoke<T = unknown>(...call: Invocation): Promise<T>;
  /** Resolves, once the backend delivers the event, with the function that stops listening. */
  listen<T = unknown>(event: EventName, handler: EventHandler<T>): Promise<Unlisten>;
}

export function createBridge(transport: Transport): Bridge {
  const listeners = new Map<string, Set<EventHandler<never>>>();
  let connected = false;

  const invoke = async <T,>(...[cmd, args = {}]: Invocation): Promise<T> => {
    const answer = await transport.call(cmd, args);
    if (!answer.ok) throw answer.error;
    return answer.value as T;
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

  const listen = async <T,>(event: EventName, handler: EventHandler<T>): Promise<Unlisten> => {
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
        answer = await invoke<{ kept?: unknown[] } | null>('plugin:event|listen', { event });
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

export function invoke<T = unknown>(...call: Invocation): Promise<T> {
  return bridge().invoke<T>(...call);
}

export function listen<T = unknown>(event: EventName, handler: EventHandler<T>): Promise<Unlisten> {
  return bridge().listen<T>(event, handler);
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
  const close = await listen<T>(`channel://${id}`, (e) => onMessage(e.payload));
  return { id, close };
}

import type { Args, Bridge, BridgeEvent, EventHandler, Unlisten } from '@/bridge/bridge';
import { installBridge } from '@/bridge/bridge';
import type { ArgsRest, CommandName, EventName, PayloadOf, ResultOf } from '@/bridge/commands';
import type { UsageMetadata, UsageTracker } from '@/analytics/Analytics';
import { installTracker } from '@/analytics/Analytics';

type Handler = (args: Args) => unknown;

/**
 * A backend in memory behind the same typed interface as the real bridge. A command without a
 * handler fails the way the dispatcher answers a subsystem that is not built yet.
 */
export class FakeBridge implements Bridge {
  readonly calls: { cmd: CommandName; args: Args }[] = [];
  private handlers = new Map<string, Handler>();
  private listeners = new Map<string, Set<EventHandler<never>>>();

  on(cmd: CommandName, handler: Handler | unknown): this {
    this.handlers.set(cmd, typeof handler === 'function' ? (handler as Handler) : () => handler);
    return this;
  }

  callsOf(cmd: CommandName): Args[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  async invoke<C extends CommandName>(cmd: C, ...[given]: ArgsRest<C>): Promise<ResultOf<C>> {
    const args = (given ?? {}) as Args;
    this.calls.push({ cmd, args });
    const h = this.handlers.get(cmd);
    if (!h) {
      if (cmd.startsWith('plugin:log|') || cmd.startsWith('plugin:event|')) return null as ResultOf<C>;
      throw `Command ${cmd} is not built yet`;
    }
    return (await h(args)) as ResultOf<C>;
  }

  async listen<E extends EventName>(event: E, handler: EventHandler<PayloadOf<E>>): Promise<Unlisten> {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(handler as EventHandler<never>);
    return () => set.delete(handler as EventHandler<never>);
  }

  emit(event: EventName, payload: unknown): void {
    for (const h of this.listeners.get(event) ?? []) (h as EventHandler)({ event, payload } as BridgeEvent);
  }

  listenerCount(event: EventName): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  /** Log lines sent through the shell's logging command, as text. */
  logLines(): string[] {
    return this.callsOf('plugin:log|log').map((a) => String(a.message));
  }
}

export function installFake(): FakeBridge {
  const fake = new FakeBridge();
  installBridge(fake);
  return fake;
}

export class RecordingTracker implements UsageTracker {
  readonly events: { eventType: string; metadata?: UsageMetadata }[] = [];
  language = '';
  init = async () => {};
  track = (eventType: string, metadata?: UsageMetadata) => void this.events.push({ eventType, metadata });
  setLanguage = (code: string) => void (this.language = code);
  destroy = () => {};
  of(type: string) {
    return this.events.filter((e) => e.eventType === type);
  }
}

export function installRecorder(): RecordingTracker {
  const r = new RecordingTracker();
  installTracker(r);
  return r;
}

/** Lets pending promise callbacks run. */
export async function flush(times = 5): Promise<void> {
  for (let i = 0; i < times; i++) await Promise.resolve();
}

import { parseAnswer, type EventSink, type Transport } from './transport';

interface ReplyHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { corvalith?: ReplyHandler } };
    __CORVALITH_EVENT__?: (event: string, payload: unknown) => void;
  }
}

export function nativeHandler(): ReplyHandler | undefined {
  return typeof window === 'undefined' ? undefined : window.webkit?.messageHandlers?.corvalith;
}

let nativeSink: EventSink | undefined;

// Defined at load so that the shell can deliver as soon as the page has asked for an event;
// events that arrive before anyone listens are dropped.
if (typeof window !== 'undefined') {
  window.__CORVALITH_EVENT__ = (event, payload) => nativeSink?.(event, payload);
}

/** The window's script message handler, which answers each message with a JSON string. */
export function nativeTransport(handler: ReplyHandler): Transport {
  return {
    async call(cmd, args) {
      const reply = await handler.postMessage(JSON.stringify({ cmd, args }));
      return parseAnswer(reply);
    },
    connectEvents(sink) {
      nativeSink = sink;
    },
  };
}

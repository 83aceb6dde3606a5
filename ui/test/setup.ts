import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';
import { installBridge } from '@/bridge/bridge';
import { installTracker } from '@/analytics/Analytics';
import { forgetKeptAnswers } from '@/lib/keptAnswer';
import { WAIT_MS } from './limits';

configure({ asyncUtilTimeout: WAIT_MS });

// No test reaches beyond this machine. A fetch to an address outside loopback is refused here,
// before anything is sent, as a machine without a network refuses it: the page's code sees the
// network failure that the tests' own "offline" stubs give it, also when the request comes from
// work still under way after a test has put its stub away. WebSocket, EventSource and
// XMLHttpRequest, which the interface does not use, throw at once. Loopback servers of the tests
// are reached as usual.
const GUARDED = Symbol.for('corvalith.loopbackOnly');

function isLoopbackHost(host: string): boolean {
  const h = host.replace(/^\[|\]$/g, '').toLowerCase();
  return h === 'localhost' || h.endsWith('.localhost') || h === '::1' || /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(h);
}

/** The address when it leaves the machine; null for loopback and for what is no network address at all. */
function outsideLoopback(target: unknown): string | null {
  let url: URL;
  try {
    const text = typeof Request !== 'undefined' && target instanceof Request ? target.url : String(target);
    url = new URL(text, globalThis.location?.href);
  } catch {
    return null; // not an address: the real implementation fails on it as it would anyway
  }
  if (!/^(https?|wss?):$/.test(url.protocol)) return null;
  return isLoopbackHost(url.hostname) ? null : url.href;
}

const refusal = (what: string, address: string) => `${what} to ${address} refused: the tests reach loopback addresses only`;

type Guardable = { [GUARDED]?: true };
if (typeof globalThis.fetch === 'function' && !(globalThis.fetch as Guardable)[GUARDED]) {
  const realFetch = globalThis.fetch;
  const guarded = (input: RequestInfo | URL, init?: RequestInit) => {
    const address = outsideLoopback(input);
    return address ? Promise.reject(new TypeError(refusal('fetch', address))) : realFetch(input, init);
  };
  (guarded as Guardable)[GUARDED] = true;
  globalThis.fetch = guarded as typeof fetch;
}
for (const name of ['WebSocket', 'EventSource'] as const) {
  const Real = (globalThis as Record<string, unknown>)[name] as (new (url: string | URL, ...rest: unknown[]) => object) | undefined;
  if (typeof Real !== 'function' || (Real as Guardable)[GUARDED]) continue;
  const Guarded = class extends Real {
    constructor(url: string | URL, ...rest: unknown[]) {
      const address = outsideLoopback(url);
      if (address) throw new TypeError(refusal(name, address));
      super(url, ...rest);
    }
  };
  (Guarded as Guardable)[GUARDED] = true;
  (globalThis as Record<string, unknown>)[name] = Guarded;
}
if (typeof XMLHttpRequest === 'function' && !(XMLHttpRequest.prototype.open as Guardable)[GUARDED]) {
  const realOpen = XMLHttpRequest.prototype.open as (this: XMLHttpRequest, ...args: unknown[]) => void;
  const open = function (this: XMLHttpRequest, ...args: unknown[]) {
    const address = outsideLoopback(args[1]);
    if (address) throw new TypeError(refusal('XMLHttpRequest', address));
    return realOpen.apply(this, args);
  };
  (open as Guardable)[GUARDED] = true;
  XMLHttpRequest.prototype.open = open as XMLHttpRequest['open'];
}

afterEach(() => {
  cleanup();
  installBridge(undefined);
  installTracker(undefined);
  forgetKeptAnswers();
  if (typeof localStorage !== 'undefined') localStorage.clear();
  if (typeof sessionStorage !== 'undefined') sessionStorage.clear();
});

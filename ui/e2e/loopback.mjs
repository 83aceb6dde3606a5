// The browser tests' Chromium sends nothing off the machine: whatever is not for a loopback
// address (Chromium's own background requests included) goes to a proxy on a closed loopback
// port and fails there, without a name look-up; loopback addresses are reached directly, as
// Chromium always does beside a proxy. Every such request of a page is also noted, for the test's
// own check: the page must use the loopback services the test set.

/** Chromium's switches for every browser test (Playwright adds its own quiet defaults to these). */
export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--proxy-server=http://127.0.0.1:9',
];

export function isLoopbackHost(host) {
  const h = host.replace(/^\[|\]$/g, '').toLowerCase();
  return h === 'localhost' || h.endsWith('.localhost') || h === '::1' || /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(h);
}

/** The addresses outside loopback that the pages of `context` have asked for, as they come. */
export function outsideRequests(context) {
  const seen = [];
  context.on('request', (r) => {
    const url = new URL(r.url());
    if (/^(https?|wss?):$/.test(url.protocol) && !isLoopbackHost(url.hostname)) seen.push(r.url());
  });
  return seen;
}

/** The check's text for `seen`. */
export const outsideText = (where, seen) =>
  `${where}: no request of the page leaves loopback${seen.length ? ` (${[...new Set(seen)].join(', ')})` : ''}`;

import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { apiRequest } from '@/accounts/apiRequest';

// The test set-up's door to the network: nothing leaves loopback, loopback stays reachable.
let server: Server;
let base = '';
beforeAll(async () => {
  server = createServer((_, res) => res.writeHead(200, { 'Content-Type': 'application/json' }).end('{"here":true}'));
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((r) => server.close(() => r())));

describe('requests of the tests', () => {
  it.each(['https://api.corvalith.app/api/textures/Zed', 'http://10.0.0.1/x', 'https://[2001:db8::1]/', new URL('https://files.corvalith.app/a.png')])(
    'a fetch to %s is refused before it is sent, as a network failure',
    async (address) => {
      await expect(fetch(address)).rejects.toThrow(/refused: the tests reach loopback addresses only/);
    },
  );

  it("refuses it too once a test's own stub is gone, as the page's late work meets it", async () => {
    vi.stubGlobal('fetch', () => Promise.reject(new Error('offline')));
    vi.unstubAllGlobals();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    await expect(apiRequest('https://api.corvalith.app/api/textures/Zed')).rejects.toThrow(/^Network error: fetch to https:\/\/api\.corvalith\.app\/api\/textures\/Zed refused/);
  });

  it('lets a loopback server answer', async () => {
    expect(await (await fetch(`${base}/ok`)).json()).toEqual({ here: true });
  });

  it('throws at once for the other ways out', () => {
    expect(() => new WebSocket('wss://api.corvalith.app/live')).toThrow(/WebSocket to wss:\/\/api\.corvalith\.app\/live refused/);
    expect(() => new XMLHttpRequest().open('GET', 'https://api.corvalith.app/')).toThrow(/XMLHttpRequest to https:\/\/api\.corvalith\.app\/ refused/);
    expect(() => new XMLHttpRequest().open('GET', `${base}/ok`)).not.toThrow();
  });
});

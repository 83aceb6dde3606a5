// @vitest-environment node
import { createServer, type Server } from 'node:http';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiRequest, apiUrl } from '@/accounts/apiRequest';

// A loopback stand-in for the maker's API: each path answers one way.
let server: Server;
let base = '';
const seen: { method?: string; url?: string; type?: string }[] = [];
beforeAll(async () => {
  server = createServer((req, res) => {
    seen.push({ method: req.method, url: req.url, type: req.headers['content-type'] });
    req.resume();
    const answers: Record<string, [number, string, string?]> = {
      '/ok': [200, '{"fine":true}', 'application/json'],
      '/json-message': [403, '{"message":"Username is banned"}', 'application/json'],
      '/json-empty-message': [400, '{"message":""}', 'application/json'],
      '/empty': [500, ''],
      '/text': [502, 'Bad gateway from upstream', 'text/plain'],
    };
    const [status, body, type] = answers[req.url ?? ''] ?? [404, ''];
    res.writeHead(status, type ? { 'Content-Type': type } : {}).end(body);
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  const a = server.address();
  base = `http://127.0.0.1:${typeof a === 'object' && a ? a.port : 0}`;
});
beforeEach(() => {
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterAll(() => new Promise<void>((r) => server.close(() => r())));

describe('requests to the maker\'s API', () => {
  it('answers a successful response and sends JSON by default, form data without a type of ours', async () => {
    const res = await apiRequest(`${base}/ok`, { method: 'POST', body: '{}' });
    expect(await res.json()).toEqual({ fine: true });
    const form = new FormData();
    form.append('slot', '1');
    await apiRequest(`${base}/ok`, { method: 'POST', body: form });
    await apiRequest(`${base}/ok`, { headers: { 'Content-Type': 'text/plain' } });
    expect(seen.slice(-3).map((s) => [s.method, s.type?.split(';')[0]])).toEqual([
      ['POST', 'application/json'],
      ['POST', 'multipart/form-data'],
      ['GET', 'text/plain'],
    ]);
  });

  it.each([
    ['/json-message', 'Username is banned'],
    ['/json-empty-message', 'API error: 400'],
    ['/empty', 'API error: 500'],
    ['/text', 'Bad gateway from upstream'],
  ])('%s fails with %j', async (path, text) => {
    await expect(apiRequest(`${base}${path}`)).rejects.toThrow(new Error(text));
  });

  it('names a network failure', async () => {
    await expect(apiRequest('http://127.0.0.1:1/nothing')).rejects.toThrow(/^Network error: /);
  });

  it('puts a path under the API base and leaves absolute addresses alone', () => {
    expect(apiUrl('/api/x', 'https://api.example')).toBe('https://api.example/api/x');
    expect(apiUrl('HTTPS://other.example/a', 'https://api.example')).toBe('HTTPS://other.example/a');
  });
});

// Serves ui/dist the way the shell's loopback transport does (entry page for unknown paths,
// fresh style nonces, the same kind of policy header, token-guarded calls and events), for
// running the browser test before or without the native program. Every launcher command
// answers as a subsystem that is not built.
import { createHash, randomBytes } from 'node:crypto';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join } from 'node:path';

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.svg': 'image/svg+xml', '.json': 'application/json' };

function scriptHashes(dist) {
  const out = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const p = join(dir, name);
      if (statSync(p).isDirectory()) walk(p);
      else if (p.endsWith('.js')) out.push(`'sha256-${createHash('sha256').update(readFileSync(p)).digest('base64')}'`);
    }
  };
  walk(dist);
  return out;
}

export function startStaticServer(dist, { token = randomBytes(16).toString('hex') } = {}) {
  const hashes = scriptHashes(dist);
  const streams = new Set();
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/__events') {
      if (url.searchParams.get('token') !== token) return void res.writeHead(403).end();
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
      res.write(': open\n\n');
      streams.add(res);
      req.on('close', () => streams.delete(res));
      return;
    }
    if (url.pathname.startsWith('/__ipc/')) {
      if (req.headers['x-corvalith-token'] !== token) return void res.writeHead(403).end();
      const cmd = decodeURIComponent(url.pathname.slice(7));
      req.resume();
      req.on('end', () => {
        let answer;
        if (cmd === 'plugin:app|version') answer = { ok: true, value: '2.2.0' };
        else if (cmd.startsWith('plugin:event|') || cmd === 'plugin:log|log') answer = { ok: true, value: null };
        else answer = { ok: false, error: `Command ${cmd} is not built yet` };
        res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(answer));
      });
      return;
    }
    let path = decodeURIComponent(url.pathname).replace(/\/$/, '') || '/index.html';
    let body;
    try {
      body = readFileSync(join(dist, path));
    } catch {
      path = '/index.html';
      body = readFileSync(join(dist, path));
    }
    const headers = { 'Content-Type': TYPES[extname(path)] ?? 'text/html' };
    if (path.endsWith('.html')) {
      const nonces = [];
      const page = body.toString('utf8').replace(/<style(?![^>]*nonce)([^>]*)>/g, (_, attrs) => {
        const n = randomBytes(8).readBigUInt64BE().toString();
        nonces.push(`'nonce-${n}'`);
        return `<style${attrs} nonce="${n}">`;
      });
      body = Buffer.from(page);
      headers['Content-Security-Policy'] = [
        "default-src 'self'",
        "img-src 'self' blob: data:",
        `style-src 'self' 'unsafe-inline' ${nonces.join(' ')}`,
        "font-src 'self'",
        "connect-src 'self'",
        `script-src 'self' ${hashes.join(' ')}`,
      ].join('; ');
    }
    res.writeHead(200, headers).end(body);
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        url: `http://127.0.0.1:${port}/?token=${token}`,
        close: () => {
          for (const s of streams) s.destroy();
          return new Promise((r) => server.close(r));
        },
      });
    }),
  );
}

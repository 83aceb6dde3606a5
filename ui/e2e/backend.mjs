// Starts the real program as the loopback interface server (`corvalith --serve-ui 0`) with a
// temporary HOME and every remote service closed unless the given environment serves it;
// answers its address (with the token) and `close`.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { request } from 'node:http';
import { join } from 'node:path';
import { CLOSED_ENDPOINTS } from './endpoints.mjs';

const STOP_MS = 20000;

// `wrapper`: a command line the program is started under (it must exec the program it is given).
export function startBackend({ binary, home, env = {}, stepMs, wrapper = [] }) {
  return new Promise((resolve, reject) => {
    if (!existsSync(binary)) return reject(new Error(`no program at ${binary}`));
    const [command, ...args] = [...wrapper, binary, '--serve-ui', '0'];
    const child = spawn(command, args, {
      env: {
        ...process.env,
        ...CLOSED_ENDPOINTS,
        HOME: home,
        XDG_DATA_HOME: join(home, '.local', 'share'),
        XDG_CONFIG_HOME: join(home, '.config'),
        ...env,
      },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    let out = '';
    const timer = setTimeout(() => {
      child.kill('SIGTERM');
      reject(new Error('no ready line from --serve-ui'));
    }, stepMs);
    child.on('error', (e) => {
      clearTimeout(timer);
      reject(new Error(`cannot start ${binary}: ${e.code ?? e.message}`));
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`--serve-ui exited with ${code}`));
    });
    let ready = false;
    child.stdout.on('data', (d) => {
      if (ready) return; // the program keeps logging here; only the first ready line counts
      out += d;
      const m = /serving (http:\/\/127\.0\.0\.1:\d+\/\?token=[\w-]+)/.exec(out);
      if (!m) return;
      ready = true;
      out = '';
      clearTimeout(timer);
      child.removeAllListeners('exit');
      const url = m[1];
      const backend = {
        url,
        pid: child.pid,
        origin: new URL(url).origin,
        token: new URL(url).searchParams.get('token'),
        close: () =>
          new Promise((r) => {
            closeAnswers(backend);
            if (child.exitCode !== null || child.signalCode !== null) return r();
            const kill = setTimeout(() => child.kill('SIGKILL'), STOP_MS);
            child.on('exit', () => {
              clearTimeout(kill);
              r();
            });
            child.kill('SIGTERM');
          }),
      };
      resolve(backend);
    });
  });
}

// The answers of this process's calls that waited (202) come on its own event stream, one per
// backend, opened at the first such call and closed with the backend.
const answerStreams = new WeakMap();

function answersOf(backend) {
  let a = answerStreams.get(backend);
  if (a) return a;
  const waiting = new Map();
  const early = new Map();
  const stop = new AbortController();
  const client = `e2e-node-${process.pid}`;
  a = {
    client,
    take(id) {
      if (early.has(id)) {
        const got = early.get(id);
        early.delete(id);
        return Promise.resolve(got);
      }
      return new Promise((resolve) => waiting.set(id, resolve));
    },
    stop: () => stop.abort(),
  };
  answerStreams.set(backend, a);
  const url = `${backend.origin}/__events?token=${encodeURIComponent(backend.token)}&client=${client}`;
  void (async () => {
    while (!stop.signal.aborted) {
      try {
        const res = await fetch(url, { signal: stop.signal });
        const decoder = new TextDecoder();
        let buffer = '';
        for await (const chunk of res.body) {
          buffer += decoder.decode(chunk, { stream: true });
          let cut;
          while ((cut = buffer.indexOf('\n\n')) >= 0) {
            const line = buffer.slice(0, cut);
            buffer = buffer.slice(cut + 2);
            if (!line.startsWith('data: ')) continue;
            const msg = JSON.parse(line.slice(6));
            if (typeof msg.answer !== 'number') continue;
            const resolve = waiting.get(msg.answer);
            if (resolve) {
              waiting.delete(msg.answer);
              resolve(msg.result);
            } else early.set(msg.answer, msg.result);
          }
        }
      } catch {
        // Broken or closed: opened again unless the backend is going.
      }
      if (!stop.signal.aborted) await new Promise((r) => setTimeout(r, 200));
    }
  })();
  return a;
}

/** Stops the answer stream of `backend`, if one was opened. */
export function closeAnswers(backend) {
  answerStreams.get(backend)?.stop();
}

// A POST on a connection of its own: a kept-alive connection that the server closes after its
// idle time or its request count can be taken again by the next call at that moment, which then
// fails ("fetch failed") though the program is well.
function post(url, headers, body) {
  return new Promise((resolve, reject) => {
    const req = request(url, { method: 'POST', agent: false, headers: { ...headers, 'Content-Length': Buffer.byteLength(body) } }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => (text += d));
      res.on('end', () => resolve({ status: res.statusCode, body: text }));
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end(body);
  });
}

/** One command over the loopback bridge, as the page sends it; answers the value or throws the error. */
export async function invokeOn(backend, cmd, args = {}) {
  const answers = answersOf(backend);
  const res = await post(`${backend.origin}/__ipc/${encodeURIComponent(cmd)}`, {
    'Content-Type': 'application/json',
    'X-Corvalith-Token': backend.token,
    'X-Corvalith-Client': answers.client,
  }, JSON.stringify(args));
  const body = JSON.parse(res.body);
  const answer = res.status === 202 ? await answers.take(body.pending) : body;
  if (!answer.ok) throw new Error(typeof answer.error === 'string' ? answer.error : JSON.stringify(answer.error));
  return answer.value;
}

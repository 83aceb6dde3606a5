// Starts the real program as the loopback interface server (`corvalith --serve-ui 0`) with a
// temporary HOME and the given environment; answers its address (with the token) and `close`.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';

const STOP_MS = 20000;

export function startBackend({ binary, home, env = {}, stepMs }) {
  return new Promise((resolve, reject) => {
    if (!existsSync(binary)) return reject(new Error(`no program at ${binary}`));
    const child = spawn(binary, ['--serve-ui', '0'], {
      env: {
        ...process.env,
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
      resolve({
        url,
        origin: new URL(url).origin,
        token: new URL(url).searchParams.get('token'),
        close: () =>
          new Promise((r) => {
            if (child.exitCode !== null || child.signalCode !== null) return r();
            const kill = setTimeout(() => child.kill('SIGKILL'), STOP_MS);
            child.on('exit', () => {
              clearTimeout(kill);
              r();
            });
            child.kill('SIGTERM');
          }),
      });
    });
  });
}

/** One command over the loopback bridge, as the page sends it; answers the value or throws the error. */
export async function invokeOn(backend, cmd, args = {}) {
  const res = await fetch(`${backend.origin}/__ipc/${encodeURIComponent(cmd)}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Corvalith-Token': backend.token },
    body: JSON.stringify(args),
  });
  const answer = await res.json();
  if (!answer.ok) throw new Error(typeof answer.error === 'string' ? answer.error : JSON.stringify(answer.error));
  return answer.value;
}

// The program's own memory while it installs catalogue mods: the real program as the loopback
// interface server (`corvalith --serve-ui 0`, ui/e2e/backend.mjs), its resident size once it
// idles after start, then its peak (VmHWM, started afresh) while it installs the mods with their
// dependencies into a new profile one by one, and again all at once into another.
// Usage: CORVALITH_BINARY=... CORVALITH_MODRINTH_API_URL=... SSL_CERT_FILE=... \
//        node bench/mod_memory.mjs <home folder> <slug>...   (run by bench/mod_install_bench.sh)
// Prints "idle_mib=<n> sequential_mib=<n> parallel_mib=<n>".
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { startBackend, invokeOn } from '../ui/e2e/backend.mjs';

const [home, ...slugs] = process.argv.slice(2);
mkdirSync(home, { recursive: true });
const backend = await startBackend({
  binary: process.env.CORVALITH_BINARY,
  home,
  env: { CORVALITH_MODRINTH_API_URL: process.env.CORVALITH_MODRINTH_API_URL },
  stepMs: 60_000,
});
const status = (field) => Number(new RegExp(`^${field}:\\s+(\\d+)`, 'm').exec(readFileSync(`/proc/${backend.pid}/status`, 'utf8'))[1]) / 1024;
const restartPeak = () => writeFileSync(`/proc/${backend.pid}/clear_refs`, '5');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const profile = async (name) =>
  (await invokeOn(backend, 'create_profile', { name, accountId: '', version: '1.21.1', javaPath: 'auto', memory: 1024, modLoader: 'fabric', modPreset: null })).id;
const install = async (id, slug) => {
  const r = await invokeOn(backend, 'install_custom_mod', { profileId: id, slug, minecraftVersion: '1.21.1', installDependencies: true, modLoader: 'fabric' });
  if (!r.success && r.error !== 'Mod is already installed') throw new Error(`${slug}: ${r.error}`);
};
try {
  const one = await profile('memory-one-by-one');
  const all = await profile('memory-all-at-once');
  // Idle: start-up's work done, nothing asked.
  await sleep(1000);
  const idle = status('VmRSS');
  restartPeak();
  for (const slug of slugs) await install(one, slug);
  const sequential = status('VmHWM');
  await sleep(500);
  restartPeak();
  await Promise.all(slugs.map((slug) => install(all, slug)));
  const parallel = status('VmHWM');
  console.log(`idle_mib=${idle.toFixed(1)} sequential_mib=${sequential.toFixed(1)} parallel_mib=${parallel.toFixed(1)}`);
} finally {
  await backend.close();
}

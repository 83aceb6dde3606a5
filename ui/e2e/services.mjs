// Every remote service of the launcher on one loopback HTTP server, for the browser tests: the
// game publisher's version mirror (manifest, version documents, client, libraries, asset index and
// objects) with a small stand-in game as the client, the Java runtime archives, and the maker's
// API, with a name server of its own for the game servers' service records. The answers are
// recorded; the client jar and the Java archive can be held half sent, so that a test can look
// at the progress before it lets them finish.
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createSocket } from 'node:dgram';
import { createServer } from 'node:http';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const STAND_IN = resolve(here, '..', '..', 'tests', 'data', 'launcher', 'Main.java');
export const JDK = process.env.CORVALITH_E2E_JDK ?? '/usr/lib/jvm/java-17-openjdk-amd64';
// Held answers go on by themselves after this, well inside the downloader's stall window.
const HOLD_LIMIT_MS = 25_000;
// A held answer that trickles keeps above the downloader's minimum rate (1 KiB/s over 30 s) for
// as long as its body lasts, up to this, well inside its limit for one request (120 s): the test
// then has that long to look at it on a loaded machine.
const TRICKLE_LIMIT_MS = 90_000;
const TRICKLE_BYTES = 2048;
const TRICKLE_EVERY_MS = 500;
const JAVA_ARCHIVE = '/adoptium/temurin27-binaries/releases/download/jdk-27+9-ea-beta/OpenJDK-jre_x64_linux_hotspot_27_9-ea.tar.gz';

const sha1 = (b) => createHash('sha1').update(b).digest('hex');
const run = (cmd, args, cwd) => execFileSync(cmd, args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });

/** The stand-in game (tests/data/launcher/Main.java) as a client jar, and a small library jar. */
function buildJars(dir) {
  mkdirSync(join(dir, 'classes'), { recursive: true });
  run(join(JDK, 'bin', 'javac'), ['-d', join(dir, 'classes'), STAND_IN]);
  run(join(JDK, 'bin', 'jar'), ['cf', join(dir, 'client.jar'), '-C', join(dir, 'classes'), '.']);
  mkdirSync(join(dir, 'lib'), { recursive: true });
  writeFileSync(join(dir, 'lib', 'e2e.txt'), 'a library of the e2e version\n');
  run(join(JDK, 'bin', 'jar'), ['cf', join(dir, 'library.jar'), '-C', join(dir, 'lib'), '.']);
  return { client: readFileSync(join(dir, 'client.jar')), library: readFileSync(join(dir, 'library.jar')) };
}

/**
 * The stand-in Java 27 runtime archive, whose java hands over to Debian's JDK. The program checks
 * it against the digest built into it, so it is the committed file itself, not one made here.
 */
function javaArchive() {
  return readFileSync(resolve(here, '..', '..', 'tests', 'fixtures', 'java', 'OpenJDK-jre_x64_linux_hotspot_27_9-ea.tar.gz'));
}

/** The DNS form of a dotted name: its labels and the closing zero. */
function dnsName(dotted) {
  const parts = dotted.split('.').filter(Boolean);
  return Buffer.concat([...parts.map((p) => Buffer.concat([Buffer.from([p.length]), Buffer.from(p)])), Buffer.from([0])]);
}

/**
 * A name server on loopback UDP that answers the SRV records set in `records` (a map from the
 * queried name, such as "_minecraft._tcp.realm.e2e.test", to { target, port }) and refuses every
 * other query at once, so that no look-up of the program waits or leaves the machine.
 */
async function startNameServer(records) {
  const socket = createSocket('udp4');
  socket.on('message', (q, from) => {
    if (q.length < 17) return;
    let at = 12;
    const labels = [];
    while (at < q.length && q[at] !== 0) {
      labels.push(q.subarray(at + 1, at + 1 + q[at]).toString('latin1'));
      at += q[at] + 1;
    }
    const question = q.subarray(12, at + 5);
    const type = q.readUInt16BE(at + 1);
    const record = type === 33 ? records.get(labels.join('.').toLowerCase()) : undefined;
    const header = Buffer.alloc(12);
    q.copy(header, 0, 0, 2);
    header.writeUInt16BE(record ? 0x8180 : 0x8185, 2);
    header.writeUInt16BE(1, 4);
    header.writeUInt16BE(record ? 1 : 0, 6);
    const parts = [header, question];
    if (record) {
      const data = Buffer.concat([Buffer.from([0, 0, 0, 5, record.port >> 8, record.port & 0xff]), dnsName(record.target)]);
      const head = Buffer.alloc(12);
      head.writeUInt16BE(0xc00c, 0);
      head.writeUInt16BE(33, 2);
      head.writeUInt16BE(1, 4);
      head.writeUInt32BE(60, 6);
      head.writeUInt16BE(data.length, 10);
      parts.push(head, data);
    }
    socket.send(Buffer.concat(parts), from.port, from.address);
  });
  await new Promise((r) => socket.bind(0, '127.0.0.1', r));
  return { address: `127.0.0.1:${socket.address().port}`, close: () => new Promise((r) => socket.close(r)) };
}

function gate() {
  let open;
  const opened = new Promise((r) => (open = r));
  return { opened, open: () => open() };
}

export async function startServices(dir, { versions = ['1.20.1'] } = {}) {
  const jars = buildJars(dir);
  const java = javaArchive();
  const routes = new Map();
  const requests = [];
  const gates = { client: gate(), java: gate(), javaFailure: gate() };
  let base = '';

  const json = (body) => ({ type: 'application/json', body: Buffer.from(typeof body === 'string' ? body : JSON.stringify(body)) });
  const file = (body, hold) => ({ type: 'application/octet-stream', body, hold });

  // The maker's API: every report, heartbeat, relay and registration is taken and kept.
  for (const path of ['/api/exceptions', '/api/playercount/heartbeat', '/api/playercount/disconnect', '/api/launcher-analytics/events', '/api/corvalith/ping'])
    routes.set(path, json({}));
  routes.set('/api/health', json({ status: 'ok' }));
  routes.set('/api/partners', json({ data: [] }));

  routes.set(JAVA_ARCHIVE, file(java, 'java'));
  // Requests of a path still to be answered "503 Service Unavailable" before its route answers,
  // and the paths whose last such answer waits for the "javaFailure" gate.
  const failures = new Map();
  const lastFailureHeld = new Set();
  // Paths whose requests wait until the test lets them fail with "404 Not Found".
  const heldFailures = new Map();

  const libPath = 'com/example/e2e/1.0/e2e-1.0.jar';
  routes.set(`/libraries/${libPath}`, file(jars.library));
  const objects = {};
  for (let i = 0; i < 24; i++) {
    const body = Buffer.from(`sound ${i} ${'s'.repeat(2000 + i)}`);
    const h = sha1(body);
    objects[`minecraft/sounds/s${i}.ogg`] = { hash: h, size: body.length };
    routes.set(`/res/${h.slice(0, 2)}/${h}`, file(body));
  }

  const manifest = [];
  // `clientBase`: where the client jar is said to be (a server that does not run, for one).
  const publish = (id, { clientBase = base } = {}) => {
    const index = JSON.stringify({ objects });
    routes.set(`/indexes/${id}.json`, json(index));
    routes.set(`/client/${id}.jar`, file(jars.client, 'client'));
    const doc = {
      id,
      type: 'release',
      mainClass: 'net.minecraft.client.main.Main',
      arguments: { game: ['--username', '${auth_player_name}', '--version', '${version_name}', '--accessToken', '${auth_access_token}'], jvm: ['-cp', '${classpath}'] },
      libraries: [{ name: 'com.example:e2e:1.0', downloads: { artifact: { path: libPath, sha1: sha1(jars.library), size: jars.library.length, url: `${base}/libraries/${libPath}` } } }],
      downloads: { client: { sha1: sha1(jars.client), size: jars.client.length, url: `${clientBase}/client/${id}.jar` } },
      assetIndex: { id, sha1: sha1(index), size: index.length, totalSize: 50_000, url: `${base}/indexes/${id}.json` },
      assets: id,
      javaVersion: { component: 'java-runtime-gamma', majorVersion: 17 },
      releaseTime: '2023-06-12T13:25:51+00:00',
    };
    const text = JSON.stringify(doc, null, 2);
    routes.set(`/primary/v1/packages/${id}.json`, json(text));
    routes.set(`/fallback/v1/packages/${id}.json`, json(text));
    manifest.push({ id, type: 'release', url: `${base}/primary/v1/packages/${id}.json`, time: doc.releaseTime, releaseTime: doc.releaseTime, sha1: sha1(text), complianceLevel: 1 });
    const m = json({ latest: { release: manifest[0].id, snapshot: manifest[0].id }, versions: manifest });
    routes.set('/primary/mc/game/version_manifest_v2.json', m);
    routes.set('/fallback/mc/game/version_manifest_v2.json', m);
  };

  const answer = (req, res) => {
    let path;
    try {
      path = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    } catch {
      path = req.url;
    }
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      const body = Buffer.concat(chunks).toString('utf8');
      requests.push({ method: req.method, path, body });
      if (heldFailures.has(path)) {
        await heldFailures.get(path).opened;
        res.writeHead(404, { 'Content-Type': 'text/plain' });
        return res.end('not found');
      }
      if (failures.get(path) > 0) {
        failures.set(path, failures.get(path) - 1);
        if (failures.get(path) === 0 && lastFailureHeld.has(path)) {
          lastFailureHeld.delete(path);
          await Promise.race([gates.javaFailure.opened, new Promise((r) => setTimeout(r, HOLD_LIMIT_MS))]);
        }
        res.writeHead(503, { 'Content-Type': 'text/plain' });
        return res.end('busy');
      }
      let route = routes.get(path);
      if (!route && path.startsWith('/api/register/')) route = json({});
      if (!route && path.startsWith('/api/textures/')) route = json({ skins: [], capes: [] });
      if (!route) {
        res.writeHead(404, { 'Content-Type': 'text/plain' });
        return res.end('not found');
      }
      res.writeHead(200, { 'Content-Type': route.type, 'Content-Length': route.body.length });
      if (!route.hold) return res.end(route.body);
      let sent = Math.floor(route.body.length / 2);
      res.write(route.body.subarray(0, sent));
      if (route.trickle) {
        const opened = gates[route.hold].opened.then(() => true);
        const began = Date.now();
        while (Date.now() - began < TRICKLE_LIMIT_MS && sent + TRICKLE_BYTES < route.body.length) {
          if (await Promise.race([opened, new Promise((r) => setTimeout(() => r(false), TRICKLE_EVERY_MS))])) break;
          res.write(route.body.subarray(sent, sent + TRICKLE_BYTES));
          sent += TRICKLE_BYTES;
        }
      } else {
        await Promise.race([gates[route.hold].opened, new Promise((r) => setTimeout(r, HOLD_LIMIT_MS))]);
      }
      res.end(route.body.subarray(sent));
    });
  };
  const server = createServer(answer);
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${server.address().port}`;
  // The asset objects come from a host of their own, whose connection can be lost and found.
  const resources = createServer(answer);
  const resourceSockets = new Set();
  resources.on('connection', (s) => {
    resourceSockets.add(s);
    s.on('close', () => resourceSockets.delete(s));
  });
  await new Promise((r) => resources.listen(0, '127.0.0.1', r));
  const resourcesPort = resources.address().port;
  const srvRecords = new Map();
  const names = await startNameServer(srvRecords);
  // The system's name server list, for the service-record look-up: none.
  const noResolvers = join(dir, 'no-resolv.conf');
  writeFileSync(noResolvers, '');
  for (const id of versions) publish(id);

  return {
    url: base,
    requests,
    routes,
    /** Lets a held download finish ("client" or "java"). */
    release: (what) => gates[what].open(),
    /**
     * Answers the next `times` requests of the Java runtime archive with 503; with `holdLast`, the
     * last of them waits for `release('javaFailure')`, so that the retry before it stays on show.
     */
    failJava: (times, { holdLast = false } = {}) => {
      failures.set(JAVA_ARCHIVE, times);
      if (holdLast) lastFailureHeld.add(JAVA_ARCHIVE);
    },
    /** Answers the next `times` requests of `path` with 503 (0: none more). */
    failPath: (path, times) => failures.set(path, times),
    /** Holds that download again for the next request. */
    hold: (what) => (gates[what] = gate()),
    /** Adds a version to the mirror; `{ clientBase }` puts its client jar elsewhere. */
    publish,
    /** Requests of `path` wait until `letFail(path)`, then fail with 404. */
    holdFailing: (path) => heldFailures.set(path, gate()),
    letFail: (path) => heldFailures.get(path)?.open(),
    setPartners: (list) => routes.set('/api/partners', json({ data: list })),
    /** The asset host goes away: open connections drop and new ones are refused. */
    dropResources: () =>
      new Promise((r) => {
        resources.close(() => r());
        for (const s of resourceSockets) s.destroy();
      }),
    /** The asset host answers again, on the same port. */
    restoreResources: () => new Promise((r) => resources.listen(resourcesPort, '127.0.0.1', r)),
    /** Answers the game server look-up of `name` with `target`:`port`. */
    setServiceRecord: (name, target, port) => srvRecords.set(`_minecraft._tcp.${name}`.toLowerCase(), { target, port }),
    /** Every remote base address of the program, pointed here. */
    env: {
      CORVALITH_METADATA_URL: `${base}/primary`,
      CORVALITH_METADATA_FALLBACK_URL: `${base}/fallback`,
      CORVALITH_RESOURCES_URL: `http://127.0.0.1:${resourcesPort}/res`,
      CORVALITH_LIBRARIES_URL: `${base}/libraries`,
      CORVALITH_MICROSOFT_LOGIN_URL: `${base}/microsoft`,
      CORVALITH_XBOX_USER_AUTH_URL: `${base}/xbox`,
      CORVALITH_XSTS_URL: `${base}/xsts`,
      CORVALITH_GAME_SERVICES_URL: `${base}/services`,
      CORVALITH_FABRIC_META_URL: `${base}/fabric-meta`,
      CORVALITH_FABRIC_MAVEN_URL: `${base}/fabric-maven`,
      CORVALITH_FORGE_MAVEN_URL: `${base}/forge-maven`,
      CORVALITH_NEOFORGE_MAVEN_URL: `${base}/neoforge-maven`,
      CORVALITH_MODRINTH_API_URL: `${base}/modrinth`,
      CORVALITH_MODRINTH_CDN_URL: `${base}/modrinth-cdn`,
      CORVALITH_JAVA_RUNTIMES_URL: base,
      CORVALITH_API_URL: base,
      CORVALITH_FILES_URL: base,
      CORVALITH_PUBLIC_RESOLVER: 'tcp://127.0.0.1:9',
      CORVALITH_RESOLV_CONF: noResolvers,
      CORVALITH_SRV_RESOLVER_1: `udp://${names.address}`,
      CORVALITH_SRV_RESOLVER_2: `udp://${names.address}`,
    },
    close: async () => {
      for (const g of Object.values(gates)) g.open();
      await names.close();
      if (resources.listening) {
        for (const s of resourceSockets) s.destroy();
        await new Promise((r) => resources.close(r));
      }
      return new Promise((r) => {
        server.closeAllConnections?.();
        server.close(r);
      });
    },
  };
}

/** Sends the web view's own requests to the maker's API and file server to the loopback server. */
export async function routeMakerServices(context, services) {
  await context.route(/^https:\/\/(api|files)\.corvalith\.app\//, async (route) => {
    const url = new URL(route.request().url());
    try {
      const response = await route.fetch({ url: `${services.url}${url.pathname}${url.search}` });
      await route.fulfill({ response, headers: { ...response.headers(), 'access-control-allow-origin': '*' } });
    } catch {
      await route.abort();
    }
  });
}

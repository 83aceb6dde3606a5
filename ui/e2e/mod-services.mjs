// The Fabric meta and Maven services and the Modrinth API with its file server, added to the
// loopback services of services.mjs: the real Fabric profile document with its libraries served
// here, and projects, version lists and real JAR archives for the mods of the presets and for a
// catalogue mod with a dependency. The answers do not depend on the query: every game version
// asked for gets the same version lists.
import { createHash, randomBytes } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { JDK } from './services.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const FIXTURES = resolve(here, '..', '..', 'tests', 'fixtures');
const fixture = (rel) => JSON.parse(readFileSync(join(FIXTURES, rel), 'utf8'));
const digest = (kind, b) => createHash(kind).update(b).digest('hex');

/** A real JAR: a Fabric mod description and incompressible padding, so that it passes as intact. */
export function buildModJar(dir, file, modId, padding = 3000) {
  const work = join(dir, `${file}.d`);
  mkdirSync(work, { recursive: true });
  writeFileSync(join(work, 'fabric.mod.json'), JSON.stringify({ schemaVersion: 1, id: modId, version: '1.0.0' }));
  writeFileSync(join(work, 'padding.bin'), randomBytes(padding));
  const out = join(dir, file);
  execFileSync(join(JDK, 'bin', 'jar'), ['cf', out, '-C', work, '.'], { stdio: ['ignore', 'ignore', 'pipe'] });
  rmSync(work, { recursive: true, force: true });
  return readFileSync(out);
}

// slug → [title, game versions, required dependency slugs]; an empty version list means the mod
// has no build for these versions, so a preset skips it.
const CURRENT = ['1.21', '1.21.1', '1.21.4'];
const MODS = {
  'fabric-api': ['Fabric API', CURRENT, []],
  sodium: ['Sodium', CURRENT, []],
  lithium: ['Lithium', CURRENT, []],
  'ferrite-core': ['FerriteCore', CURRENT, []],
  krypton: ['Krypton', CURRENT, []],
  lazydfu: ['LazyDFU', ['1.16.5', '1.19.4', '1.20.1'], []],
  customskinloader: ['CustomSkinLoader', CURRENT, []],
  entityculling: ['Entity Culling', CURRENT, []],
  immediatelyfast: ['ImmediatelyFast', CURRENT, []],
  modernfix: ['ModernFix', CURRENT, []],
  iris: ['Iris Shaders', CURRENT, []],
  lambdynamiclights: ['LambDynamicLights', CURRENT, []],
  yacl: ['YetAnotherConfigLib', CURRENT, ['fabric-api']],
  zoomify: ['Zoomify', CURRENT, ['yacl', 'fabric-api']],
};
/** The mods the catalogue search answers with, most downloaded first. */
export const CATALOGUE = ['zoomify', 'iris', 'yacl', 'lambdynamiclights'];
/**
 * JARs whose download is held half sent until the test lets it go (services.release), so that
 * the installation's progress can be looked at: one of a preset and the catalogue mod.
 */
export const HELD_JARS = { krypton: 'preset-jar', zoomify: 'catalogue-jar' };

export function addModServices(services, dir, versions) {
  const { routes, url: base } = services;
  const json = (body) => ({ type: 'application/json', body: Buffer.from(JSON.stringify(body)) });
  // A held JAR trickles while it is held: enough of it for the downloader's minimum rate.
  const file = (body, hold) => ({ type: 'application/java-archive', body, hold, trickle: !!hold });
  for (const gate of Object.values(HELD_JARS)) services.hold(gate);

  // Fabric: one stable loader for every version, its profile document with the libraries here.
  for (const version of versions) {
    const loader = '0.16.9';
    routes.set(`/fabric-meta/v2/versions/loader/${version}`, json([{ loader: { separator: '.', build: 9, maven: `net.fabricmc:fabric-loader:${loader}`, version: loader, stable: true }, intermediary: { version, stable: true } }]));
    const profile = fixture('fabric/fabric-profile-1.21.1-0.16.9.json');
    profile.id = `fabric-loader-${loader}-${version}`;
    profile.inheritsFrom = version;
    for (const lib of profile.libraries) {
      const [group, artifact, v] = lib.name.split(':');
      const rel = `${group.replaceAll('.', '/')}/${artifact}/${v}/${artifact}-${v}.jar`;
      const bytes = Buffer.from(`jar of ${lib.name}`);
      for (const k of ['sha256', 'sha512', 'md5']) delete lib[k];
      Object.assign(lib, { url: `${base}/fabric-maven/`, sha1: digest('sha1', bytes), size: bytes.length });
      routes.set(`/fabric-maven/${rel}`, file(bytes));
    }
    routes.set(`/fabric-meta/v2/versions/loader/${version}/${loader}/profile/json`, json(profile));
  }

  // Modrinth: each project under its id and its slug, its version list, and its JAR.
  const projectBase = fixture('modrinth/modrinth-project-chunky.json');
  const versionBase = fixture('modrinth/modrinth-versions-chunky.json')[0];
  const hits = [];
  for (const [slug, [title, gameVersions, deps]] of Object.entries(MODS)) {
    const id = `id-${slug}`;
    const project = { ...projectBase, id, slug, title, description: `${title} for the e2e test`, game_versions: gameVersions, loaders: ['fabric'], icon_url: null, downloads: 1000 * (20 - hits.length) };
    routes.set(`/modrinth/v2/project/${id}`, json(project));
    routes.set(`/modrinth/v2/project/${slug}`, json(project));
    const released = gameVersions.some((v) => versions.includes(v));
    const name = `${slug}-fabric-1.0.0.jar`;
    const list = [];
    if (released) {
      const bytes = buildModJar(dir, name, slug.replaceAll('-', '_'), HELD_JARS[slug] ? 768 * 1024 : 3000);
      routes.set(`/modrinth-cdn/${name}`, file(bytes, HELD_JARS[slug]));
      list.push({
        ...versionBase,
        id: `v-${slug}`,
        project_id: id,
        name: `${title} 1.0.0`,
        version_number: '1.0.0',
        version_type: 'release',
        game_versions: gameVersions,
        loaders: ['fabric'],
        files: [{ id: `f-${slug}`, hashes: { sha512: digest('sha512', bytes), sha1: digest('sha1', bytes) }, url: `${base}/modrinth-cdn/${name}`, filename: name, primary: true, size: bytes.length, file_type: null }],
        dependencies: deps.map((d) => ({ version_id: null, project_id: `id-${d}`, file_name: null, dependency_type: 'required' })),
      });
    }
    routes.set(`/modrinth/v2/project/${slug}/version`, json(list));
    routes.set(`/modrinth/v2/project/${id}/version`, json(list));
    if (CATALOGUE.includes(slug)) {
      hits.push({
        project_id: id,
        project_type: 'mod',
        slug,
        author: 'e2e',
        title,
        description: project.description,
        categories: ['fabric', 'utility'],
        display_categories: ['fabric', 'utility'],
        versions: gameVersions,
        downloads: project.downloads,
        follows: 1,
        icon_url: null,
        date_created: '2024-01-01T00:00:00Z',
        date_modified: '2024-01-01T00:00:00Z',
        latest_version: `v-${slug}`,
        license: 'MIT',
        client_side: 'required',
        server_side: 'unsupported',
        gallery: [],
        featured_gallery: null,
        color: null,
      });
    }
  }
  hits.sort((a, b) => CATALOGUE.indexOf(a.slug) - CATALOGUE.indexOf(b.slug));
  routes.set('/modrinth/v2/search', json({ hits, offset: 0, limit: 20, total_hits: hits.length }));
}

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { manualFailureText, modDisplay, modNameOfFile } from '@/mods/manualMods';
import { fileSize, shortCount } from '@/mods/format';
import { getModDependencies, searchModrinthMods } from '@/services/mods';
import { COMPATIBILITY_TTL_MS, installPresetInto, listenForModProgress, useModStore } from '@/stores/modStore';
import type { ModCompatibility, ModPreset } from '@/bridge/commandMap.generated';
import { flush, installFake, installRecorder, type FakeBridge, type RecordingTracker } from './fakeBridge';

const initial = useModStore.getState();

const compat = (slug: string, versions: string[]): ModCompatibility => ({
  slug,
  name: slug.toUpperCase(),
  description: '',
  supported_versions: versions,
  supports_fabric: true,
});

const visual: ModPreset = { id: 'visual', name: 'Visual', description: 'd', icon: '✨', mod_slugs: ['sodium', 'iris', 'lithium'], recommended: false };

let fake: FakeBridge;
let tracker: RecordingTracker;

beforeEach(async () => {
  for (const f of ['log', 'info', 'debug', 'warn', 'error'] as const) vi.spyOn(console, f).mockImplementation(() => {});
  useModStore.setState(initial, true);
  fake = installFake();
  tracker = installRecorder();
  // No page subscription of an earlier test stays behind.
  listenForModProgress()();
  await flush();
});
afterEach(() => vi.useRealTimers());

const store = () => useModStore.getState();

describe('compatibility data', () => {
  it('are reused for five minutes unless forced, and one request runs at a time', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    let answer: (v: unknown) => void = () => {};
    fake.on('get_mod_compatibility', () => new Promise((r) => (answer = r)));

    const first = store().fetchModCompatibility();
    expect(store().isLoadingCompatibility).toBe(true);
    expect(await store().fetchModCompatibility(true)).toBe(false);
    answer({ sodium: compat('sodium', ['1.21.1']) });
    expect(await first).toBe(true);
    expect(store().modCompatibility.sodium.name).toBe('SODIUM');

    vi.setSystemTime(Date.now() + COMPATIBILITY_TTL_MS - 1);
    expect(await store().fetchModCompatibility()).toBe(true);
    expect(fake.callsOf('get_mod_compatibility')).toHaveLength(1);

    fake.on('get_mod_compatibility', { sodium: compat('sodium', ['1.21.4']) });
    expect(await store().fetchModCompatibility(true)).toBe(true);
    vi.setSystemTime(Date.now() + COMPATIBILITY_TTL_MS);
    expect(await store().fetchModCompatibility()).toBe(true);
    expect(fake.callsOf('get_mod_compatibility')).toHaveLength(3);
  });

  it.each([
    ['Failed to fetch mod data from Modrinth. Please check your internet connection.', 'Unable to connect to Modrinth. Check your internet connection.'],
    ['a network error', 'Unable to connect to Modrinth. Check your internet connection.'],
    ['operation timeout after 15 s', 'Connection timed out. Please try again.'],
    ['Modrinth is unavailable (HTTP 503 Service Unavailable)', 'Modrinth is unavailable (HTTP 503 Service Unavailable)'],
  ])('a failure %j shows %j', async (failure, shown) => {
    fake.on('get_mod_compatibility', () => Promise.reject(failure));
    expect(await store().fetchModCompatibility(true)).toBe(false);
    expect(store().compatibilityError).toBe(shown);
    expect(store().isLoadingCompatibility).toBe(false);
  });

  it('an empty answer is an error of its own', async () => {
    fake.on('get_mod_compatibility', {});
    expect(await store().fetchModCompatibility(true)).toBe(false);
    expect(store().compatibilityError).toBe('No mod data received. Check your internet connection.');
  });

  it('split a preset into the mods that list the version and the others, in preset order', () => {
    useModStore.setState({
      presets: [visual],
      modCompatibility: { sodium: compat('sodium', ['1.21.1', '1.21.4']), lithium: compat('lithium', ['1.21.1']) },
    });
    expect(store().getCompatibleModsForPreset('visual', '1.21.1')).toEqual(['sodium', 'lithium']);
    expect(store().getIncompatibleModsForPreset('visual', '1.21.1')).toEqual(['iris']);
    expect(store().getCompatibleModsForPreset('visual', '1.21.4')).toEqual(['sodium']);
    expect(store().getCompatibleModsForPreset('nope', '1.21.1')).toEqual([]);
  });
});

describe('installations', () => {
  it('a loader failure lands in error, clears the flag and is passed on', async () => {
    fake.on('install_fabric', () => Promise.reject('Failed to download Fabric profile: 404'));
    await expect(store().installLoader('fabric', '1.21.1')).rejects.toBe('Failed to download Fabric profile: 404');
    expect(store()).toMatchObject({ isInstalling: false, error: 'Failed to download Fabric profile: 404', loaderInstalled: {} });

    fake.on('install_fabric', 'fabric-loader-0.16.9-1.21.1');
    await store().installLoader('fabric', '1.21.1');
    expect(store()).toMatchObject({ isInstalling: false, error: null, loaderInstalled: { fabric: { '1.21.1': true } } });
  });

  it('a failed installed check answers false', async () => {
    fake.on('is_neoforge_installed', () => Promise.reject('NeoForge is not supported for Minecraft 1.20'));
    expect(await store().checkLoaderInstalled('neoforge', '1.20')).toBe(false);
  });

  it('calls without a loader name Fabric', async () => {
    fake.on('search_modrinth_mods', []).on('get_mod_dependencies', []).on('install_custom_mod', { success: true, dependencies_installed: [] });
    await searchModrinthMods('', '1.21.1', null, 20, 40);
    await getModDependencies('sodium', '1.21.1', 'P', undefined);
    await store().installCustomMod('P', 'sodium', '1.21.1', true, '');
    expect(fake.callsOf('search_modrinth_mods')[0]).toEqual({ query: '', minecraftVersion: '1.21.1', loader: 'fabric', limit: 20, offset: 40 });
    expect(fake.callsOf('get_mod_dependencies')[0]).toEqual({ slug: 'sodium', minecraftVersion: '1.21.1', profileId: 'P', modLoader: 'fabric' });
    expect(fake.callsOf('install_custom_mod')[0]).toEqual({ profileId: 'P', slug: 'sodium', minecraftVersion: '1.21.1', installDependencies: true, modLoader: 'fabric' });
  });

  it('a preset installation records its answer and its usage event', async () => {
    fake.on('install_mod_preset', { installed: ['sodium', 'corvalith-hud'], skipped: [{ name: 'iris', reason: 'Not available for Minecraft 1.21.1' }] });
    await store().installModPreset('P', 'visual', '1.21.1', 'fabric');
    expect(fake.callsOf('install_mod_preset')[0]).toEqual({ profileId: 'P', presetId: 'visual', minecraftVersion: '1.21.1', modLoader: 'fabric' });
    expect(store()).toMatchObject({ isInstalling: false, installedMods: ['sodium', 'corvalith-hud'], skippedMods: [{ name: 'iris' }] });
    expect(tracker.of('mod_preset_install')[0].metadata).toEqual({ presetId: 'visual', mcVersion: '1.21.1', installedCount: 2, skippedCount: 1 });
  });
});

describe('installPresetInto', () => {
  it('listens to the progress before it installs, and keeps the last payload', async () => {
    fake.on('install_mod_preset', () => {
      expect(fake.listenerCount('mod-install-progress')).toBe(1);
      fake.emit('mod-install-progress', { status: 'Installing sodium...', current: 40, total: 100, item: 'sodium' });
      return { installed: ['sodium'], skipped: [] };
    });
    useModStore.setState({ error: 'old', installProgress: { status: 'old', current: 9, total: 100, item: 'x' } });
    const result = await installPresetInto('temp-1-abcdef', '1.21.1', 'fabric', 'performance');
    expect(result.installed).toEqual(['sodium']);
    expect(store().installProgress?.status).toBe('Installing sodium...');
    expect(store().error).toBeNull();
  });

  it.each([
    [{ installed: [], skipped: [{ name: 'sodium', reason: 'r' }, { name: 'iris', reason: 'r' }] }, 'Failed to install mods: sodium, iris'],
    [{ installed: [], skipped: [] }, null],
    [{ installed: ['lithium'], skipped: [{ name: 'iris', reason: 'r' }] }, null],
  ])('answer %j fails with %j', async (answer, failure) => {
    fake.on('install_mod_preset', answer);
    const run = installPresetInto('P', '1.21.1', 'fabric', 'visual');
    if (failure) await expect(run).rejects.toThrow(failure);
    else await expect(run).resolves.toEqual(answer);
  });

  it("the page's subscription is the one it waits for, and ends with the page", async () => {
    const stop = listenForModProgress();
    await flush();
    expect(fake.listenerCount('mod-install-progress')).toBe(1);
    fake.on('install_mod_preset', { installed: ['a'], skipped: [] });
    await installPresetInto('P', '1.21.1', 'fabric', 'visual');
    expect(fake.listenerCount('mod-install-progress')).toBe(1);
    stop();
    await flush();
    expect(fake.listenerCount('mod-install-progress')).toBe(0);
  });
});

describe('short texts', () => {
  it.each([
    [999, '999'],
    [1000, '1.0K'],
    [12_345, '12.3K'],
    [1_000_000, '1.0M'],
    [48_200_000, '48.2M'],
  ])('count %d reads %s', (n, text) => expect(shortCount(n)).toBe(text));

  it.each([
    [null, ''],
    [0, ''],
    [999, '999 B'],
    [1500, '1.5 KB'],
    [2_345_678, '2.3 MB'],
  ])('size %j reads %j', (n, text) => expect(fileSize(n)).toBe(text));

  it.each([
    ['C:\\Users\\me\\sodium-fabric-0.5.11.jar', 'sodium-fabric'],
    ['/home/me/lithium-fabric-mc1.21.1-0.13.0.jar', 'lithium-fabric-mc1.21.1'],
    ['/m/1.2.3.jar', '1.2.3.jar'],
    ['/m/Double.jar.jar', 'Double.jar'],
  ])('the file %s names the mod %s', (path, name) => expect(modNameOfFile(path)).toBe(name));

  it.each([
    [{ name: 'YetAnotherConfigLib 1.0.0', version: '1.0.0' }, 'YetAnotherConfigLib'],
    [{ name: 'Sodium v0.5.11', version: '0.5.11' }, 'Sodium'],
    [{ name: 'Iris-1.8', version: '1.8' }, 'Iris'],
    // A release name that does not end in the version, or is nothing but it, stays as it is.
    [{ name: 'Sodium 0.5.11 for Fabric', version: 'mc1.20.1-0.5.11' }, 'Sodium 0.5.11 for Fabric'],
    [{ name: '1.0.0', version: '1.0.0' }, '1.0.0'],
  ])('a recorded mod %j is named %j', (mod, title) => expect(modDisplay(mod)).toEqual({ title, version: mod.version }));

  it('names every failed file with its reason, five at the most', () => {
    const failed = Array.from({ length: 7 }, (_, i) => ({ file: `m${i}.jar`, reason: 'Not a JAR file' }));
    expect(manualFailureText(failed.slice(0, 1))).toBe('1 mod(s) failed to install\nm0.jar: Not a JAR file');
    const lines = manualFailureText(failed).split('\n');
    expect(lines[0]).toBe('7 mod(s) failed to install');
    expect(lines.slice(1, 6)).toEqual(failed.slice(0, 5).map((f) => `${f.file}: ${f.reason}`));
    expect(lines[6]).toBe('and 2 more');
  });
});

import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AccountManager } from '@/accounts/AccountManager';
import type { Args } from '@/bridge/bridge';
import type { CommandName } from '@/bridge/commands';
import { I18nProvider } from '@/i18n/I18nProvider';
import { useModStore } from '@/stores/modStore';
import type { CustomModInfo, ModPreset, Profile, Settings } from '@/bridge/commandMap.generated';
import Profiles from '@/pages/Profiles';
import { newProfileForm, type ProfileForm } from '@/profiles/form';
import { saveProfile } from '@/profiles/saveProfile';
import { useProfileStore } from '@/stores/profileStore';
import { useSettingsStore } from '@/stores/settingsStore';
import { useVersionStore } from '@/stores/versionStore';
import { ToastProvider } from '@/toast/ToastProvider';
import { flush, installFake, installRecorder, type FakeBridge } from './fakeBridge';

const initial = {
  settings: useSettingsStore.getState(),
  profiles: useProfileStore.getState(),
  versions: useVersionStore.getState(),
  mods: useModStore.getState(),
};

const VERSIONS = ['1.21.1', '1.21.4', '26.1.2'];
const presets: ModPreset[] = [
  { id: 'performance', name: 'Performance Pack', description: 'fast', icon: '⚡', mod_slugs: ['fabric-api', 'sodium', 'lithium'], recommended: true },
  { id: 'visual', name: 'Visual Enhancement', description: 'pretty', icon: '✨', mod_slugs: ['fabric-api', 'sodium', 'iris'], recommended: false },
];
const compatibility = Object.fromEntries(
  ['fabric-api', 'sodium', 'lithium', 'iris'].map((slug) => [slug, { slug, name: slug, description: '', supported_versions: VERSIONS, supports_fabric: true }]),
);
const ASIDE = (id: string) => `/g/profiles/${id}/mods-replaced-20261216T061600Z`;

function profile(id: string, extra: Partial<Profile> = {}): Profile {
  return { id, name: id, accountId: '', version: '1.21.1', javaPath: 'auto', memory: 4096, createdAt: '2026-01-01T00:00:00Z', modLoader: null, modPreset: null, ...extra };
}

/** The backend's profile list and mod folders in memory, answering as the real commands do. */
class World {
  profiles: Profile[];
  selected: string | null;
  modFiles: Record<string, string[]> = {};
  custom: Record<string, CustomModInfo[]> = {};
  constructor(profiles: Profile[]) {
    this.profiles = profiles;
    this.selected = profiles[0]?.id ?? null;
  }
  ids = () => this.profiles.map((p) => p.id);
}

let fake: FakeBridge;
let world: World;

function serve(w: World) {
  world = w;
  const find = (id: unknown) => w.profiles.find((p) => p.id === id);
  fake
    .on('get_profiles', () => structuredClone(w.profiles))
    .on('get_selected_profile', () => structuredClone(find(w.selected) ?? null))
    .on('set_selected_profile', (a: Args) => {
      if (!find(a.id)) throw `Profile ${a.id} not found`;
      w.selected = a.id as string;
      return null;
    })
    .on('create_profile', (a: Args) => {
      const id = String(a.name).trim();
      if (find(id)) throw `A profile with the name '${id}' already exists`;
      const p = profile(id, { accountId: a.accountId as string, version: a.version as string, memory: a.memory as number, modLoader: a.modLoader as string, modPreset: a.modPreset as string });
      w.profiles.push(p);
      if (w.profiles.length === 1) w.selected = id;
      return p;
    })
    .on('update_profile', (a: Args) => {
      const p = find(a.id);
      if (!p) throw `Profile ${a.id} not found`;
      const { id: _, ...rest } = a;
      for (const [k, v] of Object.entries(rest)) if (v != null) (p as unknown as Record<string, unknown>)[k] = v;
      p.id = p.name;
      return structuredClone(p);
    })
    .on('delete_profile', (a: Args) => {
      if (!find(a.id)) throw `Profile ${a.id} not found`;
      w.profiles = w.profiles.filter((p) => p.id !== a.id);
      return null;
    })
    .on('clean_temp_profiles', 0)
    .on('get_profile_game_dir', (a: Args) => `/g/profiles/${a.profileId}`)
    .on('get_profile_mod_files', (a: Args) => w.modFiles[a.profileId as string] ?? [])
    .on('get_profile_custom_mods', (a: Args) => w.custom[a.profileId as string] ?? [])
    .on('set_aside_profile_mods', (a: Args) => {
      const had = (w.modFiles[a.profileId as string] ?? []).length > 0;
      w.modFiles[a.profileId as string] = [];
      return had ? ASIDE(a.profileId as string) : null;
    })
    .on('move_profile_mods', null)
    .on('is_fabric_installed', true)
    .on('install_mod_preset', { installed: ['fabric-api', 'sodium'], skipped: [] })
    .on('copy_minecraft_settings', { copied: ['options.txt'], skipped: [] })
    .on('install_hud_mod', null)
    .on('get_total_memory_mb', 16384)
    .on('get_presets', presets)
    .on('get_mod_compatibility', compatibility)
    .on('get_accounts', { accounts: [] });
}

/** Holds the answer of a command until the test lets it go. */
function hold(cmd: CommandName, value: unknown): () => void {
  let release = () => {};
  fake.on(cmd, () => new Promise((r) => (release = () => r(value))));
  return () => release();
}

const fail = (cmd: CommandName, text: string) => fake.on(cmd, () => Promise.reject(text));

async function mount(w: World) {
  serve(w);
  useSettingsStore.setState({ settings: { defaultMemory: 3072, javaPath: 'auto', showSnapshots: false } as Settings, javaInstallations: [] });
  useVersionStore.setState({ manifest: { latest: { release: '1.21.4', snapshot: '1.21.4' }, versions: VERSIONS.map((id) => ({ id, type: 'release', url: '', time: '', releaseTime: '' })) } as never });
  await useProfileStore.getState().fetchProfiles();
  await useProfileStore.getState().fetchSelectedProfile();
  const router = createMemoryRouter(
    [
      { path: '/profiles', element: <Profiles /> },
      { path: '/', element: <div data-testid="page-home" /> },
    ],
    { initialEntries: ['/profiles'] },
  );
  render(
    <I18nProvider>
      <ToastProvider>
        <RouterProvider router={router} />
      </ToastProvider>
    </I18nProvider>,
  );
  await screen.findByTestId('page-profiles');
  return router;
}

const notices = () => screen.queryAllByRole('status').map((n) => n.textContent ?? '');
const card = (id: string) => document.querySelector(`[data-testid=profile-tile][data-profile="${id}"]`) as HTMLElement;
const editorError = () => screen.queryByTestId('editor-error')?.textContent ?? '';
const commands = () => fake.calls.map((c) => c.cmd).filter((c) => !c.startsWith('plugin:'));

async function openNew(name: string) {
  fireEvent.click(screen.getByTestId('new-profile'));
  const field = await screen.findByTestId('profile-name');
  fireEvent.change(field, { target: { value: name } });
}

async function save() {
  fireEvent.click(screen.getByTestId('profile-save'));
  await flush();
}

/** Opens a card's editor and picks another preset there. */
async function editPreset(id: string, preset: string) {
  fireEvent.click(within(card(id)).getByText('Edit'));
  await screen.findByTestId('profile-editor');
  fireEvent.click(screen.getByRole('tab', { name: 'Mod Presets' }));
  fireEvent.click(await screen.findByTestId(`preset-${preset}`));
}

beforeEach(() => {
  for (const f of ['log', 'info', 'debug', 'warn', 'error'] as const) vi.spyOn(console, f).mockImplementation(() => {});
  useSettingsStore.setState(initial.settings, true);
  useProfileStore.setState(initial.profiles, true);
  useVersionStore.setState(initial.versions, true);
  useModStore.setState({ ...initial.mods, presets, modCompatibility: compatibility, lastFetchAttempt: Date.now() }, true);
  AccountManager.reset();
  fake = installFake();
  installRecorder();
  vi.stubGlobal('fetch', () => Promise.reject(new Error('offline')));
});
afterEach(() => vi.unstubAllGlobals());


describe('creating a profile', () => {
  it('stages the preset, creates, moves the mods in, selects, imports and starts the HUD, in that order', async () => {
    const router = await mount(new World([]));
    fireEvent.click(screen.getByTestId('new-profile'));
    expect((await screen.findByTestId('profile-name') as HTMLInputElement).value).toBe('26-1-2');
    fake.on('is_fabric_installed', false).on('install_fabric', 'fabric-loader-0.16.9-26.1.2');
    await save();
    await waitFor(() => expect(notices()).toContain('Profile created successfully!'));
    const staging = fake.callsOf('install_mod_preset')[0].profileId as string;
    expect(staging).toMatch(/^temp-\d+-[0-9a-z]{6}$/);
    expect(commands().slice(commands().indexOf('clean_temp_profiles'))).toEqual([
      'clean_temp_profiles', 'get_profiles', 'is_fabric_installed', 'install_fabric', 'install_mod_preset',
      'create_profile', 'get_profiles', 'get_selected_profile', 'move_profile_mods', 'delete_profile',
      'set_selected_profile', 'get_selected_profile', 'copy_minecraft_settings', 'install_hud_mod',
    ]);
    expect(fake.callsOf('create_profile')[0]).toEqual({ name: '26-1-2', accountId: '', version: '26.1.2', javaPath: 'auto', memory: 3072, modLoader: 'fabric', modPreset: 'visual' });
    expect(fake.callsOf('move_profile_mods')[0]).toEqual({ fromProfileId: staging, toProfileId: '26-1-2' });
    expect(fake.callsOf('delete_profile')).toEqual([{ id: staging }]);
    // The first profile leads to the home page.
    await waitFor(() => expect(router.state.location.pathname).toBe('/'));
  });

  // Every road that fails shows its text and leaves no profile that was not there before; only
  // the profile this save created is ever deleted, never one of a similar name.
  it.each<[string, () => void, string]>([
    ['the Fabric installation', () => fake.on('is_fabric_installed', false) && fail('install_fabric', 'Failed to fetch Fabric versions after 3 attempts: timed out'), 'Failed to fetch Fabric versions after 3 attempts: timed out'],
    ['the preset download', () => fail('install_mod_preset', "Failed to fetch mod 'sodium' from Modrinth: HTTP 503. Please check your internet connection and try again."), "Failed to fetch mod 'sodium' from Modrinth: HTTP 503."],
    ['a preset with nothing to install', () => fake.on('install_mod_preset', { installed: [], skipped: [{ name: 'sodium', reason: 'r' }, { name: 'iris', reason: 'r' }] }), 'Failed to install mods: sodium, iris'],
    ['the name taken', () => fake.on('create_profile', () => Promise.reject("A profile with the name 'Main' already exists")), "A profile with the name 'Main' already exists"],
    [
      'the move and then the direct installation',
      () => {
        fail('move_profile_mods', 'Failed to read staging profile directory: busy');
        let n = 0;
        fake.on('install_mod_preset', () => (n++ === 0 ? { installed: ['sodium'], skipped: [] } : Promise.reject("Failed to download mod 'sodium': reset")));
      },
      "Failed to download mod 'sodium': reset",
    ],
  ])('a failure of %s shows its text and rolls back', async (_, breakIt, text) => {
    await mount(new World([profile('Main'), profile('alpha')]));
    const created = text.includes("'Main' already exists") ? 'Main' : 'Alpha';
    await openNew(created);
    breakIt();
    await save();
    await waitFor(() => expect(editorError()).toContain(text));
    expect(screen.getByTestId('profile-editor')).toBeTruthy();
    expect(world.ids()).toEqual(['Main', 'alpha']);
    const deleted = fake.callsOf('delete_profile').map((a) => a.id as string);
    for (const id of deleted) expect(id === 'Alpha' || id.startsWith('temp-'), id).toBe(true);
    expect(deleted.includes('Alpha')).toBe(fake.callsOf('create_profile').length === 1 && created === 'Alpha');
    expect(notices().some((n) => n.includes('successfully'))).toBe(false);
  });
});

describe("the editor's own checks", () => {
  const form = (patch: Partial<ProfileForm>): ProfileForm => ({ ...newProfileForm(null, 1), name: 'Alpha', version: '1.21.1', ...patch });
  const java = (path: string, majorVersion: number) => ({ path, majorVersion, version: String(majorVersion), vendor: 'x', displayName: `Java ${majorVersion}` });
  const forge = { version: '1.8.9', modLoader: 'forge', modPreset: 'none' };
  const neo = { version: '1.21.1', modLoader: 'neoforge', modPreset: 'none' };

  it.each<[Partial<ProfileForm>, string]>([
    [{ name: '   ' }, 'Please enter a profile name.'],
    [{ name: 'a..' }, 'Profile name cannot end with ..'],
    [{ javaPath: '/j8/bin/java' }, 'Incompatible Java version. Minecraft 1.21.1 requires Java 21+, but Java 8 is selected.'],
    [forge, 'Forge 1.8.9 requires Java 8. The bundled Java 8 is still downloading — please wait for it to finish.'],
    [{ ...forge, javaPath: '/custom/java' }, 'Forge 1.8.9 requires exactly Java 8. Please select a Java 8 installation or wait for the bundled version to finish downloading.'],
    [neo, 'NeoForge requires a full JDK. Downloading JDK — please wait for it to finish.'],
    [{ ...neo, javaPath: '/custom/jdk/bin/java' }, 'NeoForge requires Java 21 or higher. Please select a compatible JDK or wait for the bundled version to finish downloading.'],
    [{ version: '1.12.2', modLoader: 'fabric', modPreset: 'visual' }, 'Fabric requires Minecraft 1.14 or newer.'],
  ])('%j is refused with %j before anything is made', async (patch, text) => {
    serve(new World([]));
    fake.on('check_bundled_java_8', { installed: false }).on('check_bundled_neoforge_jdk21', { installed: false });
    useSettingsStore.setState({ javaInstallations: [java('/j8/bin/java', 8), java('/j17/bin/java', 17)] });
    const outcome = await saveProfile(form(patch), null, { setStatus: () => {}, confirmReplaceMods: async () => true });
    expect(outcome).toEqual({ kind: 'invalid', error: text });
    for (const cmd of ['install_fabric', 'install_mod_preset', 'create_profile'] as const) expect(fake.callsOf(cmd), cmd).toHaveLength(0);
  });
});

describe("a loader's own Java in the editor", () => {
  it.each([
    {
      loader: 'Forge',
      label: '1.8.9-forge-beta',
      setup: 'setup_bundled_java_8',
      check: 'check_bundled_java_8',
      progress: '8',
      path: '/own/java8/bin/java',
      major: 8,
      waiting: 'Waiting for Java 8...',
      bar: 'Downloading bundled Java 8...',
      required: 'Java 8 Required',
      selected: 'Java 8 selected — Compatible with Minecraft 1.8.9',
    },
    {
      loader: 'NeoForge on 1.21.x',
      label: '1.21.1-neoforge',
      setup: 'setup_bundled_neoforge_jdk21',
      check: 'check_bundled_neoforge_jdk21',
      progress: 'neoforge_jdk21',
      path: '/own/jdk21/bin/java',
      major: 21,
      waiting: 'Downloading JDK for NeoForge...',
      bar: 'Downloading JDK for NeoForge...',
      required: 'JDK Required',
      selected: 'Java 21 selected — Compatible with Minecraft 1.21.1',
    },
  ] as const)('$loader: its runtime downloads, the save waits for it, and the form takes it once it is there', async (row) => {
    await mount(new World([]));
    fake.on(row.setup, () => new Promise(() => {})).on(row.check, { installed: false }).on('detect_java_installations', []);
    await openNew('Own');
    const button = () => screen.getByTestId('profile-save') as HTMLButtonElement;
    // The version choice's own native select, as a browser's autofill would change it.
    const choice = [...document.querySelectorAll('select')].find((e) => [...e.options].some((o) => o.value === row.label))!;
    fireEvent.change(choice, { target: { value: row.label } });
    await flush();
    expect(fake.callsOf(row.setup)).toEqual([{ forceRedownload: false }]);
    expect(button().textContent).toBe(row.waiting);
    expect(button().disabled).toBe(true);

    await waitFor(() => expect(fake.listenerCount('java-setup-progress')).toBe(1));
    const event = { status: 'Downloading...', current: 4, total: 10, percentage: 40, javaVersion: row.progress };
    act(() => fake.emit('java-setup-progress', { ...event, stage: 'downloading' }));
    expect(screen.getByRole('progressbar', { name: row.bar }).getAttribute('aria-valuenow')).toBe('40');
    // Another runtime's progress is not this download's.
    act(() => fake.emit('java-setup-progress', { ...event, stage: 'complete', javaVersion: '27' }));
    expect(button().textContent).toBe(row.waiting);

    // Finished, but the check does not find it: the save still needs it.
    act(() => fake.emit('java-setup-progress', { ...event, stage: 'complete' }));
    await waitFor(() => expect(fake.callsOf(row.check)).toHaveLength(1));
    await flush();
    expect(screen.queryByRole('progressbar', { name: row.bar })).toBeNull();
    expect(button().textContent).toBe(row.required);
    expect(button().disabled).toBe(true);

    fake.on(row.check, { installed: true, path: row.path, version: String(row.major), majorVersion: row.major });
    act(() => fake.emit('java-setup-progress', { ...event, stage: 'complete' }));
    await waitFor(() => expect(button().textContent).toBe('Create Profile'));
    expect(button().disabled).toBe(false);
    fireEvent.click(screen.getByRole('tab', { name: 'Performance' }));
    await waitFor(() => expect(screen.getByTestId('java-status').textContent?.trim()).toBe(row.selected));
  });
});

describe('changing a profile', () => {
  const withMods = () => {
    const w = new World([profile('P', { modLoader: 'fabric', modPreset: 'performance' }), profile('Main')]);
    w.modFiles.P = ['sodium.jar', 'own-mod.jar', 'old.jar.disabled'];
    return w;
  };

  it('a new preset asks first, saying how many files, and sets them aside instead of deleting them', async () => {
    await mount(withMods());
    await editPreset('P', 'visual');
    await save();
    const question = await screen.findByRole('dialog', { name: "Replace this profile's mods?" });
    expect(question.textContent).toContain('holds 3 mod files');
    expect(fake.callsOf('install_mod_preset')).toHaveLength(0);
    fireEvent.click(within(question).getByText('Move aside and save'));
    await waitFor(() => expect(notices()).toContain('Profile updated successfully!'));
    const staging = fake.callsOf('install_mod_preset')[0].profileId as string;
    const after = commands().slice(commands().indexOf('get_profile_mod_files'));
    expect(after).toEqual([
      'get_profile_mod_files', 'is_fabric_installed', 'install_mod_preset', 'update_profile', 'get_profiles', 'get_selected_profile',
      'set_aside_profile_mods', 'move_profile_mods', 'delete_profile', 'install_hud_mod',
    ]);
    expect(fake.callsOf('clear_profile_mods')).toHaveLength(0);
    expect(fake.callsOf('move_profile_mods')[0]).toEqual({ fromProfileId: staging, toProfileId: 'P' });
    expect(world.profiles[0].modPreset).toBe('visual');
  });

  it('declining leaves the profile and its mods as they were', async () => {
    await mount(withMods());
    await editPreset('P', 'visual');
    await save();
    fireEvent.click(within(await screen.findByRole('dialog', { name: "Replace this profile's mods?" })).getByText('Cancel'));
    await waitFor(() => expect(screen.queryByRole('dialog', { name: "Replace this profile's mods?" })).toBeNull());
    for (const cmd of ['install_mod_preset', 'update_profile', 'set_aside_profile_mods', 'move_profile_mods'] as const) expect(fake.callsOf(cmd), cmd).toHaveLength(0);
    expect(world.modFiles.P).toHaveLength(3);
    expect(screen.getByTestId('profile-editor')).toBeTruthy();
    expect(editorError()).toBe('');
  });

  it('changing only the memory installs and moves nothing', async () => {
    await mount(withMods());
    fireEvent.click(within(card('P')).getByText('Edit'));
    fireEvent.click(await screen.findByRole('tab', { name: 'Performance' }));
    fireEvent.change(screen.getByLabelText('Allocated Memory'), { target: { value: '6144' } });
    await save();
    await waitFor(() => expect(notices()).toContain('Profile updated successfully!'));
    expect(fake.callsOf('update_profile')[0]).toMatchObject({ id: 'P', memory: 6144, modPreset: 'performance' });
    for (const cmd of ['get_profile_mod_files', 'install_mod_preset', 'set_aside_profile_mods', 'move_profile_mods'] as const) expect(fake.callsOf(cmd), cmd).toHaveLength(0);
  });

  it.each<[string, () => void, RegExp, (w: World) => void]>([
    [
      'setting the mods aside',
      () => fail('set_aside_profile_mods', 'Failed to set aside own-mod.jar: Device or resource busy'),
      /Your mods were left where they were, in \/g\/profiles\/P\/mods: Failed to set aside own-mod\.jar: Device or resource busy/,
      (w) => {
        expect(w.profiles[0].modPreset).toBe('performance');
        expect(w.modFiles.P).toHaveLength(3);
      },
    ],
    [
      'moving the staged mods in',
      () => fail('move_profile_mods', 'Failed to create directory /g/profiles/P/mods: No space left on device'),
      /Failed to move the new mods into P: Failed to create directory \/g\/profiles\/P\/mods: No space left on device\. They are in \/g\/profiles\/temp-\d+-\w{6}\/mods\. Your earlier mods are in \/g\/profiles\/P\/mods-replaced-20261216T061600Z\./,
      () => expect(fake.callsOf('delete_profile')).toHaveLength(0),
    ],
    ['the record', () => fail('update_profile', 'Failed to write profiles: Read-only file system'), /Failed to write profiles: Read-only file system/, (w) => expect(w.modFiles.P).toHaveLength(3)],
    ['the preset', () => fail('install_mod_preset', "Failed to download mod 'iris': reset. Please check your internet connection and try again."), /Failed to download mod 'iris': reset/, (w) => expect(w.modFiles.P).toHaveLength(3)],
  ])('a failure of %s shows its text and where the mods are', async (_, breakIt, text, after) => {
    await mount(withMods());
    await editPreset('P', 'visual');
    breakIt();
    await save();
    fireEvent.click(within(await screen.findByRole('dialog', { name: "Replace this profile's mods?" })).getByText('Move aside and save'));
    await waitFor(() => expect(editorError()).toMatch(text));
    after(world);
    expect(notices().some((n) => n.includes('successfully'))).toBe(false);
  });
});

describe('notices', () => {
  it('a failed deletion shows one notice with its text, and the card stays', async () => {
    await mount(new World([profile('P'), profile('Main')]));
    fail('delete_profile', 'Failed to write profiles: Permission denied');
    fireEvent.click(within(card('P')).getByLabelText('Delete'));
    fireEvent.click(within(await screen.findByRole('dialog', { name: 'Delete Profile' })).getByText('Delete'));
    await waitFor(() => expect(notices()).toEqual(['Failed to write profiles: Permission denied']));
    await flush(20);
    expect(notices()).toHaveLength(1);
    expect(card('P')).toBeTruthy();
  });

  it('two cards of one version both wait while it is verified, and the success comes with the answer', async () => {
    await mount(new World([profile('A'), profile('B'), profile('C', { version: '1.21.4' })]));
    const release = hold('verify_profile_integrity', { totalFiles: 10, verified: 10, missing: 0, corrupted: 0, repaired: 0, issues: [] });
    fireEvent.click(within(card('A')).getByTestId('profile-repair'));
    await flush();
    const disabled = (id: string) => (within(card(id)).getByTestId('profile-repair') as HTMLButtonElement).disabled;
    expect([disabled('A'), disabled('B'), disabled('C')]).toEqual([true, true, false]);
    expect(notices()).toEqual([]);
    release();
    await waitFor(() => expect(notices()).toEqual(['✓ 1.21.1 is healthy — all 10/10 verified.']));
    expect(disabled('A')).toBe(false);
  });

  const custom: CustomModInfo = { slug: 'sodium', name: 'Sodium', filename: 'sodium-0.6.jar', version: '0.6', modrinth_id: null, icon_url: null, file_size: null, is_manual: false, installed_at: 'x' };
  const hit = { project_id: 'p-iris', slug: 'iris', title: 'Iris', description: 'shaders', author: 'coderbot', downloads: 12_345, categories: [], is_compatible: true, compatible_version: { version_number: '1.8' } };

  // Each success notice of the mod manager appears only once its command has answered.
  it.each<[string, CommandName, unknown, () => Promise<void>, string]>([
    [
      'a removal',
      'remove_custom_mod',
      null,
      async () => void fireEvent.click(await screen.findByLabelText('Remove Sodium')),
      'Sodium removed successfully',
    ],
    [
      'an installation',
      'install_custom_mod',
      { success: true, dependencies_installed: [], mod_info: null, error: null },
      async () => {
        fireEvent.click(screen.getByRole('tab', { name: 'Browse Mods' }));
        fireEvent.click(await screen.findByText('Iris'));
        fireEvent.click(await screen.findByTestId('mod-install'));
      },
      'Iris installed successfully',
    ],
    [
      'files added from disk',
      'install_manual_mod',
      { ...custom, slug: 'lithium', name: 'lithium', is_manual: true },
      async () => {
        fake.on('plugin:dialog|open', ['/home/me/lithium-fabric-0.13.jar', '/home/me/Sodium-0.6.1.jar']);
        fireEvent.click(await screen.findByTestId('mods-add'));
      },
      '1 mod(s) added successfully',
    ],
  ])('%s', async (_, cmd, answer, act, text) => {
    const w = new World([profile('P', { modLoader: 'fabric', modPreset: 'performance' })]);
    w.custom.P = [custom];
    w.modFiles.P = ['sodium-0.6.jar', 'lithium.jar'];
    await mount(w);
    fake.on('search_modrinth_mods', [hit]).on('get_mod_dependencies', []);
    fireEvent.click(within(card('P')).getByTestId('profile-mods'));
    await screen.findByTestId('mod-manager');
    const release = hold(cmd, answer);
    await act();
    await waitFor(() => expect(fake.callsOf(cmd)).toHaveLength(1));
    await flush(20);
    expect(notices().filter((n) => n.includes('successfully'))).toEqual([]);
    release();
    await waitFor(() => expect(notices()).toContain(text));
    if (cmd === 'install_manual_mod') {
      // Sodium-0.6.1.jar names a mod the profile has: it is skipped, not copied.
      expect(fake.callsOf(cmd)).toEqual([{ profileId: 'P', sourcePath: '/home/me/lithium-fabric-0.13.jar' }]);
      expect(notices()).toContain('1 mod(s) skipped (already installed)');
    }
  });
});

describe('the mod manager and the editor side by side', () => {
  const fabric = () => {
    const w = new World([profile('P', { modLoader: 'fabric', modPreset: 'performance' })]);
    w.custom.P = [{ slug: 'yacl', name: 'YetAnotherConfigLib 1.0.0', filename: 'yacl-fabric-1.0.0.jar', version: '1.0.0', modrinth_id: null, icon_url: null, file_size: null, is_manual: false, installed_at: 'x' }];
    w.modFiles.P = ['yacl-fabric-1.0.0.jar'];
    return w;
  };

  it("names each JAR that failed with its reason, and the editor opens without that failure; its Try Again repeats only the failed save", async () => {
    await mount(fabric());
    fireEvent.click(within(card('P')).getByTestId('profile-mods'));
    const manager = await screen.findByTestId('mod-manager');
    // A catalogue mod's card names it once and gives its version once.
    expect((await within(manager).findByTestId('custom-mod-name')).textContent).toBe('YetAnotherConfigLib');
    expect(within(manager).getByTestId('custom-mod').textContent?.match(/1\.0\.0/g)).toHaveLength(1);

    fake.on('plugin:dialog|open', ['/home/me/broken.jar', '/home/me/empty-2.jar']);
    fake.on('install_manual_mod', (a: Args) =>
      Promise.reject(String(a.sourcePath).includes('broken') ? 'Not a JAR file: Unrecognized archive format' : 'Source file does not exist'),
    );
    fireEvent.click(within(manager).getByTestId('mods-add'));
    await waitFor(() =>
      expect(notices()).toContain('2 mod(s) failed to install\nbroken.jar: Not a JAR file: Unrecognized archive format\nempty-2.jar: Source file does not exist'),
    );

    // Escape leaves the manager; the editor then shows none of its failures.
    fireEvent.keyDown(manager, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByTestId('mod-manager')).toBeNull());
    fireEvent.click(within(card('P')).getByText('Edit'));
    await screen.findByTestId('profile-editor');
    expect(editorError()).toBe('');

    // A save that fails in its loader step offers Try Again, which runs the save again.
    fake.on('is_fabric_installed', false);
    let attempts = 0;
    fake.on('install_fabric', () => (attempts++ === 0 ? Promise.reject('Failed to connect to the Fabric meta server: connection timed out') : 'fabric-loader-0.16.9-1.21.1'));
    fireEvent.click(await screen.findByRole('tab', { name: 'Performance' }));
    fireEvent.change(screen.getByLabelText('Allocated Memory'), { target: { value: '6144' } });
    await save();
    await waitFor(() => expect(editorError()).toContain('Connection Timed Out'));
    expect(fake.callsOf('update_profile')).toHaveLength(0);
    fireEvent.click(within(screen.getByTestId('editor-error')).getByText('Try Again'));
    await waitFor(() => expect(notices()).toContain('Profile updated successfully!'));
    expect(fake.callsOf('install_fabric')).toHaveLength(2);
    expect(fake.callsOf('update_profile')).toEqual([expect.objectContaining({ id: 'P', memory: 6144 })]);
  });

  it('Escape in the search field clears its text first, then closes the manager', async () => {
    await mount(fabric());
    fake.on('search_modrinth_mods', []);
    fireEvent.click(within(card('P')).getByTestId('profile-mods'));
    const manager = await screen.findByTestId('mod-manager');
    fireEvent.click(within(manager).getByRole('tab', { name: 'Browse Mods' }));
    const field = (await within(manager).findByTestId('mods-search')) as HTMLInputElement;
    fireEvent.change(field, { target: { value: 'zoom' } });
    fireEvent.keyDown(field, { key: 'Escape' });
    expect(field.value).toBe('');
    expect(screen.getByTestId('mod-manager')).toBeTruthy();
    fireEvent.keyDown(field, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByTestId('mod-manager')).toBeNull());
  });

  it('keeps Tab inside the editor and closes it on Escape, but not while it saves', async () => {
    await mount(fabric());
    fireEvent.click(within(card('P')).getByText('Edit'));
    const editor = await screen.findByTestId('profile-editor');
    await waitFor(() => expect(document.activeElement).toBe(screen.getByTestId('profile-name')));
    const save = screen.getByTestId('profile-save');
    save.focus();
    fireEvent.keyDown(save, { key: 'Tab' });
    expect(editor.contains(document.activeElement)).toBe(true);

    const release = hold('update_profile', profile('P', { modLoader: 'fabric', modPreset: 'performance' }));
    fireEvent.click(save);
    await waitFor(() => expect(fake.callsOf('update_profile')).toHaveLength(1));
    fireEvent.keyDown(editor, { key: 'Escape' });
    await flush();
    expect(screen.getByTestId('profile-editor')).toBeTruthy();
    release();
    await waitFor(() => expect(screen.queryByTestId('profile-editor')).toBeNull());

    fireEvent.click(within(card('P')).getByText('Edit'));
    fireEvent.keyDown(await screen.findByTestId('profile-editor'), { key: 'Escape' });
    await waitFor(() => expect(screen.queryByTestId('profile-editor')).toBeNull());
  });
});

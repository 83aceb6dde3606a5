import { beforeEach, describe, expect, it } from 'vitest';
import { useProfileStore } from '@/stores/profileStore';
import { useSettingsStore } from '@/stores/settingsStore';
import { useVersionStore } from '@/stores/versionStore';
import type { JavaInstallation, Profile, Settings } from '@/bridge/commandMap.generated';
import { flush, installFake, installRecorder, type FakeBridge } from './fakeBridge';

const settingsInitial = useSettingsStore.getState();
const profilesInitial = useProfileStore.getState();
const versionsInitial = useVersionStore.getState();

const profile = (id: string): Profile => ({ id, name: id, accountId: '', version: '1.21.4', javaPath: 'auto', memory: 4096, createdAt: '2026-01-01T00:00:00Z', modLoader: null, modPreset: null });
const java = (path: string, major: number): JavaInstallation => ({ path, version: String(major), vendor: 'X', majorVersion: major, displayName: path });

let fake: FakeBridge;
beforeEach(() => {
  useSettingsStore.setState(settingsInitial, true);
  useProfileStore.setState(profilesInitial, true);
  useVersionStore.setState(versionsInitial, true);
  fake = installFake();
});

describe('SettingsStore', () => {
  it('puts the launcher’s own runtimes in front of the detected ones', async () => {
    fake.on('detect_java_installations', [java('/usr/bin/java', 17), java('/own/j21', 21)]);
    useSettingsStore.setState({
      bundledJava8Path: '/own/j8',
      bundledJavaPath: '/own/main',
      bundledJavaInfo: { installed: true, path: '/own/main', version: '27.0.1', majorVersion: 27 },
      bundledNeoForgeJdk21Path: '/own/j21',
    });
    await useSettingsStore.getState().detectJava();
    const list = useSettingsStore.getState().javaInstallations;
    expect(list.map((j) => [j.path, j.version, j.displayName])).toEqual([
      ['/own/j21', '21', 'Bundled Java 21 JDK (Temurin)'],
      ['/own/main', '27.0.1', 'Bundled Java 27 JRE (Temurin)'],
      ['/own/j8', '8', 'Bundled Java 8 JRE (Temurin)'],
      ['/usr/bin/java', '17', '/usr/bin/java'],
    ]);
  });

  it('chooses Java for "auto" and for a path', () => {
    const s = useSettingsStore.getState();
    useSettingsStore.setState({ javaInstallations: [java('/a', 17), java('/b', 21)] });
    expect(s.getJavaInstallation('auto')?.path).toBe('/a');
    expect(s.getJavaInstallation('/b')?.majorVersion).toBe(21);
    expect(s.getJavaInstallation('/c')).toBeNull();
    useSettingsStore.setState({ bundledJava8Path: '/own/j8' });
    expect(s.getJavaInstallation('auto')).toMatchObject({ path: '/own/j8', version: '8u492-b09', majorVersion: 8 });
    useSettingsStore.setState({ bundledJavaPath: '/own/main' });
    expect(s.getJavaInstallation('auto')).toMatchObject({ path: '/own/main', version: '27+9-ea', majorVersion: 27 });
  });

  it('keeps the shown settings when a save fails', async () => {
    const stored = { autoOpenConsole: false } as Settings;
    useSettingsStore.setState({ settings: stored });
    fake.on('save_settings', () => {
      throw 'Failed to write settings: disk full';
    });
    await useSettingsStore.getState().saveSettings({ ...stored, autoOpenConsole: true });
    expect(useSettingsStore.getState()).toMatchObject({ settings: stored, isLoading: false, error: 'Failed to write settings: disk full' });
  });

  it('passes a failing runtime check on to the caller', async () => {
    await expect(useSettingsStore.getState().checkBundledJava()).rejects.toBe('Command check_bundled_java is not built yet');
    fake.on('check_bundled_java_8', { installed: true, path: '/own/j8', version: '8u1', majorVersion: 8 });
    await useSettingsStore.getState().checkBundledJava8();
    expect(useSettingsStore.getState().bundledJava8Path).toBe('/own/j8');
  });
});

describe('ProfileStore', () => {
  it('shows a known profile at once when selecting and then takes the backend’s answer', async () => {
    useProfileStore.setState({ profiles: [profile('A'), profile('B')] });
    fake.on('set_selected_profile', null).on('get_selected_profile', profile('A'));
    const p = useProfileStore.getState().selectProfile('B');
    expect(useProfileStore.getState().selectedProfile?.id).toBe('B');
    await p;
    expect(useProfileStore.getState().selectedProfile?.id).toBe('A');
  });

  it('changes nothing at once for an unknown id', async () => {
    useProfileStore.setState({ profiles: [profile('A')], selectedProfile: profile('A') });
    fake.on('set_selected_profile', null).on('get_selected_profile', null);
    const p = useProfileStore.getState().selectProfile('Z');
    expect(useProfileStore.getState().selectedProfile?.id).toBe('A');
    await p;
    expect(useProfileStore.getState().selectedProfile).toBeNull();
    expect(fake.callsOf('plugin:log|log').some((a) => a.message === 'Selected profile: none')).toBe(true);
  });

  it('records the creation and reloads list and selection', async () => {
    const tracker = installRecorder();
    fake.on('create_profile', profile('New')).on('get_profiles', [profile('New')]).on('get_selected_profile', profile('New'));
    const created = await useProfileStore.getState().createProfile({ name: 'New', accountId: '', version: '1.21.4', modPreset: 'none' });
    expect(created.id).toBe('New');
    expect(tracker.of('profile_create')[0].metadata).toEqual({ mcVersion: '1.21.4', modLoader: 'vanilla', hasPreset: false });
    expect(useProfileStore.getState()).toMatchObject({ profiles: [profile('New')], isLoading: false });
    expect(fake.calls.map((c) => c.cmd).filter((c) => !c.startsWith('plugin:'))).toEqual(['create_profile', 'get_profiles', 'get_selected_profile']);
  });

  it('passes a create failure on and keeps its text', async () => {
    fake.on('create_profile', () => {
      throw "A profile with the name 'New' already exists";
    });
    await expect(useProfileStore.getState().createProfile({ name: 'New', accountId: '', version: '1.21.4' })).rejects.toBe(
      "A profile with the name 'New' already exists",
    );
    expect(useProfileStore.getState()).toMatchObject({ isLoading: false, error: "A profile with the name 'New' already exists" });
  });
});

describe('VersionStore', () => {
  it('follows download progress until the listener stops', async () => {
    const stop = useVersionStore.getState().setupProgressListener();
    await flush();
    fake.emit('download-progress', { status: 'downloading', current: 1, total: 4, percentage: 25 });
    expect(useVersionStore.getState().downloadProgress?.percentage).toBe(25);
    stop();
    expect(fake.listenerCount('download-progress')).toBe(0);
  });

  it('stops a listener that had not been registered yet when stopped', async () => {
    const stop = useVersionStore.getState().setupProgressListener();
    stop();
    await flush();
    expect(fake.listenerCount('download-progress')).toBe(0);
  });

  it('goes on after a command of an unbuilt subsystem', async () => {
    await useVersionStore.getState().fetchManifest();
    expect(useVersionStore.getState()).toMatchObject({ manifest: null, isLoading: false, error: 'Command get_version_manifest is not built yet' });
  });
});

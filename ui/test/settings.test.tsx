import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MotionGlobalConfig } from 'motion/react';
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { I18nProvider } from '@/i18n/I18nProvider';
import Settings from '@/pages/Settings';
import { ClearDataCard, CLEARED_STORAGE_KEYS, RELOAD_AFTER_CLEAR_MS } from '@/settings/ClearDataCard';
import { checkJavaArgs } from '@/settings/javaArgs';
import { memoryMax, memoryTicks } from '@/settings/memory';
import { SAVED_BADGE_MS, SLIDER_SAVE_DELAY_MS } from '@/settings/useSettingsDraft';
import { useProfileStore } from '@/stores/profileStore';
import { useSettingsStore } from '@/stores/settingsStore';
import { ToastProvider } from '@/toast/ToastProvider';
import type { Profile, Settings as SettingsRecord } from '@/bridge/commandMap.generated';
import { installFake, type FakeBridge } from './fakeBridge';

const stored: SettingsRecord = {
  javaPath: 'auto',
  defaultMemory: 4096,
  closeOnLaunch: false,
  gameDirectory: '',
  showSnapshots: false,
  javaSetupComplete: true,
  useSystemJava: true,
  disableCreateNoWindow: false,
  discordRichPresence: true,
  skinsEnabled: true,
  skinsEnabledMigrated: true,
  downloadConcurrency: 6,
  extraJavaArgs: '',
  hide3dViewer: false,
  autoOpenConsole: false,
};
const systemJava = { path: 'java', version: '17.0.9', vendor: 'Debian', majorVersion: 17, displayName: 'Java 17 (Debian)' };

const initial = { settings: useSettingsStore.getState(), profiles: useProfileStore.getState() };
let fake: FakeBridge;

function setUp(settings: Partial<SettingsRecord> = {}, { totalMb = 16384 } = {}) {
  fake
    .on('get_total_memory_mb', totalMb)
    .on('get_install_directory', '/opt/corvalith')
    .on('get_config_directory', '/home/p/.local/share/Corvalith')
    .on('get_game_directory', '/home/p/.local/share/.corvalith')
    .on('get_java_directory', '/home/p/.local/share/Corvalith/java')
    .on('get_logs_directory', '/home/p/.local/share/Corvalith/logs')
    .on('save_settings', null)
    .on('detect_java_installations', [systemJava]);
  useSettingsStore.setState({ settings: { ...stored, ...settings }, javaInstallations: [systemJava] });
}

function mount() {
  return render(
    <I18nProvider>
      <ToastProvider>
        <Settings />
      </ToastProvider>
    </I18nProvider>,
  );
}

const saves = () => fake.callsOf('save_settings').map((a) => a.settings as SettingsRecord);
const badge = () => screen.queryByTestId('settings-saved');
const notice = () => document.querySelector('[data-type]');

/** A handler whose answer the test gives when it wants. */
function deferred() {
  let answer!: (v: unknown) => void;
  let refuse!: (e: unknown) => void;
  const handler = () =>
    new Promise((res, rej) => {
      answer = res;
      refuse = rej;
    });
  return { handler, answer: (v: unknown = null) => answer(v), refuse: (e: unknown) => refuse(e) };
}

beforeEach(() => {
  useSettingsStore.setState(initial.settings, true);
  useProfileStore.setState(initial.profiles, true);
  fake = installFake();
});
afterEach(() => vi.useRealTimers());

describe('memory slider range and tick labels', () => {
  it.each([
    [16384, 16384, [1, 4, 8, 12, 16]],
    [17408, 17408, [1, 4, 8, 12, 17]],
    [2048, 2048, [1, 2]],
    [1000, 2048, [1, 2]],
    [3000, 2048, [1, 2]],
    [65536, 65536, [1, 16, 32, 48, 64]],
  ])('%i MiB of memory: top %i, labels %j', (total, max, labels) => {
    expect(memoryMax(total)).toBe(max);
    const ticks = memoryTicks(max);
    expect(ticks.map((t) => t.gb)).toEqual(labels);
    expect(ticks[0].at).toBe(0);
    expect(ticks[ticks.length - 1].at).toBe(1);
  });

  it('places the middle labels at their share of the range', () => {
    expect(memoryTicks(16384)[1].at).toBeCloseTo((4 * 1024 - 1024) / (16384 - 1024));
  });
});

describe('extra JVM argument check', () => {
  it.each([
    ['  -Xmx2G  -XX:+UseG1GC ', { ok: true, text: '-Xmx2G -XX:+UseG1GC' }],
    ['', { ok: true, text: '' }],
    ['-Xmx2G Xss1M -jar', { ok: false, key: 'settings.javaArgsErrorMustStartWithDash', arg: 'Xss1M' }],
    ['-Xmx2G -JAR x.jar', { ok: false, key: 'settings.javaArgsErrorBlocked', arg: '-JAR' }],
    ['-classpath', { ok: false, key: 'settings.javaArgsErrorBlocked', arg: '-classpath' }],
    ['-Cp', { ok: false, key: 'settings.javaArgsErrorBlocked', arg: '-Cp' }],
  ])('%j', (input, want) => expect(checkJavaArgs(input)).toEqual(want));
});

describe('Settings page: saving', () => {
  it('saves a slider once, with its last value, 600 ms after the last move', async () => {
    vi.useFakeTimers();
    setUp();
    mount();
    const slider = screen.getByTestId('memory-slider');
    for (const v of ['5120', '6144', '8192']) {
      fireEvent.change(slider, { target: { value: v } });
      await act(() => vi.advanceTimersByTimeAsync(SLIDER_SAVE_DELAY_MS - 100));
    }
    expect(saves()).toHaveLength(0);
    expect(screen.getByTestId('memory-value').textContent).toBe('8.0 GB');
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(saves()).toEqual([{ ...stored, defaultMemory: 8192 }]);
  });

  it('lets a toggle carry a slider change still waiting, in one save', async () => {
    vi.useFakeTimers();
    setUp();
    mount();
    fireEvent.change(screen.getByTestId('concurrency-slider'), { target: { value: '12' } });
    fireEvent.click(screen.getByRole('switch', { name: 'Hide 3D Character' }));
    await act(() => vi.advanceTimersByTimeAsync(SLIDER_SAVE_DELAY_MS * 2));
    expect(saves()).toEqual([{ ...stored, downloadConcurrency: 12, hide3dViewer: true }]);
  });

  it('shows "Settings Saved!" only once the save has answered success, for 1.5 s', async () => {
    // The badge's way out is an animation; the test looks at what stays, so it is skipped.
    MotionGlobalConfig.skipAnimations = true;
    onTestFinished(() => void (MotionGlobalConfig.skipAnimations = false));
    vi.useFakeTimers();
    setUp();
    const save = deferred();
    fake.on('save_settings', save.handler);
    mount();
    fireEvent.click(screen.getByRole('switch', { name: 'Discord Rich Presence' }));
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(saves()).toEqual([{ ...stored, discordRichPresence: false }]);
    expect(screen.getByRole('switch', { name: 'Discord Rich Presence' }).getAttribute('aria-checked')).toBe('false');
    expect(badge()).toBeNull();
    await act(async () => save.answer());
    expect(badge()?.textContent).toContain('Settings Saved!');
    await act(() => vi.advanceTimersByTimeAsync(SAVED_BADGE_MS - 100));
    expect(badge()).not.toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(badge()).toBeNull();
  });

  it('shows a failed save as an error notice with its text, no badge, and the stored value again', async () => {
    setUp();
    fake.on('save_settings', () => {
      throw 'Failed to write settings file: No space left on device';
    });
    mount();
    const toggle = () => screen.getByRole('switch', { name: 'Hide 3D Character' });
    fireEvent.click(toggle());
    await waitFor(() => expect(notice()).not.toBeNull());
    expect(notice()!.getAttribute('data-type')).toBe('error');
    expect(notice()!.textContent).toBe('Failed to save settings: Failed to write settings file: No space left on device');
    expect(badge()).toBeNull();
    expect(toggle().getAttribute('aria-checked')).toBe('false');
    expect(useSettingsStore.getState().settings?.hide3dViewer).toBe(false);
  });

  it('keeps a memory above the slider top in the big number, with the knob at the top', async () => {
    setUp({ defaultMemory: 12288 }, { totalMb: 8192 });
    mount();
    await waitFor(() => expect((screen.getByTestId('memory-slider') as HTMLInputElement).max).toBe('8192'));
    expect((screen.getByTestId('memory-slider') as HTMLInputElement).value).toBe('8192');
    expect(screen.getByTestId('memory-value').textContent).toBe('12.0 GB');
    expect(within(screen.getByTestId('settings-java')).getAllByText(/^\d+ GB$/).map((e) => e.textContent)).toEqual(['1 GB', '2 GB', '4 GB', '6 GB', '8 GB']);
  });

  it('takes the defaults for keys an older record lacks', () => {
    fake.on('get_total_memory_mb', 16384);
    useSettingsStore.setState({ settings: { javaSetupComplete: true } as SettingsRecord });
    mount();
    expect(screen.getByTestId('memory-value').textContent).toBe('3.0 GB');
    expect(screen.getByTestId('concurrency-value').textContent).toBe('6');
  });

  it('saves checked JVM arguments without the badge and says so on the button; a refused or failed save says why', async () => {
    setUp();
    mount();
    fireEvent.click(screen.getByRole('button', { name: 'Advanced Java Options' }));
    const box = await screen.findByTestId('java-args');
    fireEvent.change(box, { target: { value: ' -Xss2M  -XX:+UseG1GC ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save Arguments' }));
    await screen.findByRole('button', { name: 'Arguments Saved!' });
    expect(saves()).toEqual([{ ...stored, extraJavaArgs: '-Xss2M -XX:+UseG1GC' }]);
    expect((box as HTMLTextAreaElement).value).toBe('-Xss2M -XX:+UseG1GC');
    expect(badge()).toBeNull();

    fireEvent.change(box, { target: { value: '-Xss2M -jar game.jar' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save Arguments' }));
    expect(screen.getByTestId('java-args-error').textContent).toBe('Argument "-jar" is not allowed as it would conflict with the launch command');
    fireEvent.change(box, { target: { value: 'Xss2M' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save Arguments' }));
    expect(screen.getByTestId('java-args-error').textContent).toBe('Invalid argument "Xss2M" — each argument must start with a dash (-)');
    expect(saves()).toHaveLength(1);

    fake.on('save_settings', () => {
      throw 'Failed to write settings file: read-only file system';
    });
    fireEvent.change(box, { target: { value: '-Xss4M' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save Arguments' }));
    await waitFor(() => expect(screen.getByTestId('java-args-error').textContent).toBe('Failed to save settings: Failed to write settings file: read-only file system'));
    expect(screen.queryByRole('button', { name: 'Arguments Saved!' })).toBeNull();
  });
});

describe('Settings page: Java', () => {
  it('shows a path outside the detected list as a custom choice with an orange status', () => {
    setUp({ javaPath: '/opt/jdk-21/bin/java' });
    mount();
    const status = screen.getByTestId('java-status');
    expect(status.textContent).toContain('Custom: java');
    expect(status.textContent).toContain('/opt/jdk-21/bin/java');
    expect(status.className).toContain('orange');
    expect(screen.getByTestId('java-select').textContent).toContain('Custom: java');
  });

  it('names the system Java for "auto" while the own runtime is missing', () => {
    setUp();
    mount();
    const status = screen.getByTestId('java-status');
    expect(status.textContent).toContain('System Java 17.0.9');
    expect(status.textContent).toContain('Using system-installed Java');
    expect(status.className).toContain('yellow');
  });

  it('installs the own runtime with its progress, then saves "auto" and shows the badge', async () => {
    setUp({ useSystemJava: true, javaSetupComplete: false });
    const setup = deferred();
    fake
      .on('setup_bundled_java', setup.handler)
      .on('check_bundled_java', { installed: true, path: '/j/java/bin/java', version: '27+9-ea', majorVersion: 27 });
    mount();
    fireEvent.click(screen.getByRole('button', { name: 'Advanced Java Options' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Download Now' }));
    await waitFor(() => expect(fake.listenerCount('java-setup-progress')).toBe(1));
    expect(fake.callsOf('setup_bundled_java')).toEqual([{}]);
    act(() => fake.emit('java-setup-progress', { status: 'Downloading Java 27...', stage: 'downloading', current: 4, total: 10, percentage: 40, javaVersion: '27' }));
    expect(screen.getByTestId('bundled-java-progress').textContent).toContain('downloading');
    expect(screen.getByTestId('bundled-java-progress').textContent).toContain('40%');
    await act(async () => setup.answer('/j/java/bin/java'));
    await screen.findByTestId('bundled-java-installed');
    expect(saves()).toEqual([{ ...stored, javaPath: 'auto', javaSetupComplete: true, useSystemJava: false }]);
    expect(useSettingsStore.getState().bundledJavaPath).toBe('/j/java/bin/java');
    expect(badge()).not.toBeNull();
    expect(fake.listenerCount('java-setup-progress')).toBe(0);
    expect(screen.getByTestId('java-status').textContent).toContain('Automatically managed by Corvalith');
  });
});

describe('Settings page: failure roads shown on the page', () => {
  it.each([
    ['the runtime installation', 'setup_bundled_java', 'Failed to download Java after multiple retries: timed out (downloaded 0 bytes)', 'Download Now'],
    ['the diagnostic report', 'send_test_exception', 'Failed to send report: connection refused', 'Send Diagnostic Report'],
    ['the Java test', 'test_java_launch', "Java not found. Please install Java 17 or later and ensure it's in your PATH.", 'Test Java Launch'],
  ] as const)('%s shows its failure text', async (_what, cmd, text, button) => {
    setUp();
    fake.on(cmd, () => {
      throw text;
    });
    mount();
    if (cmd === 'setup_bundled_java') fireEvent.click(screen.getByRole('button', { name: 'Advanced Java Options' }));
    fireEvent.click(await screen.findByRole('button', { name: button }));
    await waitFor(() => expect(screen.getAllByRole('alert').map((a) => a.textContent)).toEqual([text]));
    expect(screen.getByRole('button', { name: button })).toBeTruthy();
  });
});

describe('Settings page: diagnostics and folders', () => {
  it('shows the report id, copies it, and offers another report', async () => {
    setUp();
    fake.on('send_test_exception', 'a1b2c3d4');
    const writeText = vi.fn(async () => {});
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    mount();
    fireEvent.click(screen.getByRole('button', { name: 'Send Diagnostic Report' }));
    expect((await screen.findByTestId('report-id')).textContent).toBe('a1b2c3d4');
    fireEvent.click(screen.getByRole('button', { name: 'Copy' }));
    await screen.findByText('Copied!');
    expect(writeText).toHaveBeenCalledWith('a1b2c3d4');
    fireEvent.click(screen.getByRole('button', { name: 'Send another report' }));
    expect(screen.queryByTestId('report-id')).toBeNull();
    vi.unstubAllGlobals();
  });

  it('shows the Java test result line by line', async () => {
    setUp();
    fake.on('test_java_launch', {
      javaPath: '/usr/bin/java',
      success: false,
      exitCode: null,
      stdout: '',
      stderr: 'Error: could not open lib/modules\nsecond line',
      spawnError: 'Permission denied (os error 13)',
      usedCreateNoWindow: true,
    });
    mount();
    fireEvent.click(screen.getByRole('button', { name: 'Test Java Launch' }));
    const result = await screen.findByTestId('java-test-result');
    const lines = [...result.querySelectorAll('div')].map((d) => d.textContent);
    expect(lines).toEqual(['Java launch failed', 'path: /usr/bin/java', 'Permission denied (os error 13)', 'Error: could not open lib/modules', 'CREATE_NO_WINDOW: on']);
  });

  it('lists the five folders in their order and opens one', async () => {
    setUp();
    fake.on('open_folder', null);
    mount();
    await waitFor(() => expect(screen.getByTestId('folder-install').textContent).toContain('/opt/corvalith'));
    const rows = screen.getByTestId('settings-directories').querySelectorAll('[data-testid^=folder-]:not([data-testid=folder-path])');
    expect([...rows].map((r) => r.getAttribute('data-testid'))).toEqual(['folder-install', 'folder-game', 'folder-config', 'folder-java', 'folder-logs']);
    fireEvent.click(within(screen.getByTestId('folder-logs')).getByRole('button', { name: 'Open' }));
    expect(fake.callsOf('open_folder')).toEqual([{ path: '/home/p/.local/share/Corvalith/logs' }]);
  });

  it('keeps every folder at "..." when one folder command fails', async () => {
    setUp();
    fake.on('get_java_directory', () => {
      throw 'Failed to create data directory: Permission denied';
    });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    mount();
    await waitFor(() => expect(error).toHaveBeenCalledWith('Failed to load directories:', 'Failed to create data directory: Permission denied'));
    expect(screen.getAllByTestId('folder-path').map((e) => e.textContent)).toEqual(['...', '...', '...', '...', '...']);
  });
});

describe('data reset', () => {
  const profile: Profile = { id: 'Main', name: 'Main', accountId: '', version: '1.21.4', javaPath: 'auto', memory: 4096, createdAt: 'x', modLoader: null, modPreset: null };

  function mountCard(reload: () => void) {
    for (const key of [...CLEARED_STORAGE_KEYS, 'corvalith-launched']) localStorage.setItem(key, 'x');
    useProfileStore.setState({ profiles: [profile], selectedProfile: profile });
    render(
      <I18nProvider>
        <ClearDataCard reload={reload} />
      </I18nProvider>,
    );
    fireEvent.click(screen.getByTestId('clear-data'));
    fireEvent.click(within(screen.getByRole('dialog', { name: 'Clear All Data?' })).getByRole('button', { name: 'Clear All Data' }));
  }

  it('clears through the one reset command, forgets the stored keys and the profiles, and reloads 1.5 s later', async () => {
    const reset = deferred();
    fake.on('clear_data_directory', reset.handler);
    const reload = vi.fn();
    mountCard(reload);
    expect(screen.getByTestId('clear-data').textContent).toBe('Clearing...');
    expect(localStorage.getItem('corvalith-settings')).toBe('x');
    vi.useFakeTimers();
    await act(async () => reset.answer());
    expect(screen.getByTestId('clear-data').textContent).toBe('Data Cleared!');
    expect(fake.calls.map((c) => c.cmd)).toEqual(['clear_data_directory']);
    for (const key of CLEARED_STORAGE_KEYS) expect(localStorage.getItem(key), key).toBeNull();
    expect(localStorage.getItem('corvalith-launched')).toBe('x');
    expect(useProfileStore.getState()).toMatchObject({ profiles: [], selectedProfile: null });
    await act(() => vi.advanceTimersByTimeAsync(RELOAD_AFTER_CLEAR_MS - 10));
    expect(reload).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it('shows a failed reset with its text and keeps everything, with no reload', async () => {
    fake.on('clear_data_directory', () => {
      throw 'Failed to remove java: Permission denied (os error 13)';
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const reload = vi.fn();
    mountCard(reload);
    await waitFor(() => expect(screen.getByTestId('clear-error').textContent).toBe('Failed to clear data: Failed to remove java: Permission denied (os error 13)'));
    expect(screen.getByTestId('clear-data').textContent).toBe('Clear All Data');
    expect(localStorage.getItem('corvalith-settings')).toBe('x');
    expect(useProfileStore.getState().profiles).toEqual([profile]);
    vi.useFakeTimers();
    await act(() => vi.advanceTimersByTimeAsync(RELOAD_AFTER_CLEAR_MS + 100));
    expect(reload).not.toHaveBeenCalled();
  });
});

describe('Settings page: visits', () => {
  const folderCommands = ['get_install_directory', 'get_config_directory', 'get_game_directory', 'get_java_directory', 'get_logs_directory'] as const;
  const paths = () => screen.getAllByTestId('folder-path').map((e) => e.textContent);
  const sliderMax = () => (screen.getByTestId('memory-slider') as HTMLInputElement).max;
  /** Every answer the page fills itself in with, held until the test gives it. */
  const holdAnswers = () => {
    const held = new Map([...folderCommands, 'get_total_memory_mb'].map((cmd) => [cmd, deferred()]));
    for (const [cmd, d] of held) fake.on(cmd as 'get_total_memory_mb', d.handler);
    return held;
  };
  const asked = (times: number) =>
    waitFor(() => {
      for (const cmd of [...folderCommands, 'get_total_memory_mb'] as const) expect(fake.callsOf(cmd)).toHaveLength(times);
    });

  it('draws its heading and every card before the backend answers, and shows the last answers at once on the next visit', async () => {
    setUp();
    let held = holdAnswers();
    const first = mount();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Settings');
    const cards = ['settings-java', 'settings-downloads', 'settings-launcher', 'settings-integrations', 'settings-diagnostics', 'settings-directories', 'settings-clear'];
    for (const id of cards) expect(screen.getByTestId(id)).toBeTruthy();
    expect(paths()).toEqual(['...', '...', '...', '...', '...']);

    // The page asks once its first frame is drawn.
    await asked(1);
    await act(async () => {
      for (const cmd of folderCommands) held.get(cmd)!.answer(`/p/${cmd}`);
      held.get('get_total_memory_mb')!.answer(8192);
    });
    await waitFor(() => expect(paths()[0]).toBe('/p/get_install_directory'));
    expect(sliderMax()).toBe('8192');
    first.unmount();

    // The next visit asks again, and shows what it had while the answers are on their way.
    held = holdAnswers();
    mount();
    expect(paths()).toEqual(['install', 'game', 'config', 'java', 'logs'].map((k) => `/p/get_${k}_directory`));
    expect(sliderMax()).toBe('8192');
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await asked(2);
    await act(async () => held.get('get_game_directory')!.refuse('gone'));
    expect(error).toHaveBeenCalledWith('Failed to load directories:', 'gone');
    expect(fake.callsOf('get_total_memory_mb')).toHaveLength(2);
    expect(paths()[1]).toBe('/p/get_game_directory');
  });
});

import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '@/i18n/I18nProvider';
import JavaSetupOverlay from '@/setup/JavaSetupOverlay';
import { readJavaStartAhead } from '@/setup/useJavaSetup';
import { useSettingsStore } from '@/stores/settingsStore';
import type { Settings } from '@/bridge/commandMap.generated';
import { installFake, type FakeBridge } from './fakeBridge';

const JAVA = '/data/Corvalith/java/jdk-27+9-jre/bin/java';
const baseSettings = { javaPath: 'auto', defaultMemory: 3072, javaSetupComplete: false, useSystemJava: false, hide3dViewer: false } as Settings;

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

let fake: FakeBridge;
let stored: Settings;
const initialSettings = useSettingsStore.getState();

function setUp(settings: Partial<Settings>, bundled: { installed: boolean; path?: string | null }, systemJava = false) {
  stored = { ...baseSettings, ...settings };
  fake
    .on('get_settings', () => ({ ...stored }))
    .on('save_settings', (a: { settings: Settings }) => void (stored = a.settings))
    .on('check_bundled_java', { version: '27+9-ea', majorVersion: 27, ...bundled })
    .on('check_system_java', systemJava);
}

async function flushPromises() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

function mount() {
  const onComplete = vi.fn();
  render(
    <I18nProvider>
      <JavaSetupOverlay onComplete={onComplete} />
    </I18nProvider>,
  );
  return onComplete;
}

describe('Java set-up overlay', () => {
  beforeEach(() => {
    useSettingsStore.setState(initialSettings, true);
    fake = installFake();
  });

  it('completes at once without any Java command when the system Java was chosen', async () => {
    setUp({ javaSetupComplete: true, useSystemJava: true }, { installed: false });
    const done = mount();
    expect(screen.getByText('Initializing...')).toBeTruthy();
    await waitFor(() => expect(done).toHaveBeenCalledWith());
    expect(fake.calls.some((c) => /java/.test(c.cmd))).toBe(false);
  });

  it('takes the check read ahead at start once, and asks again at a later mount', async () => {
    setUp({ javaSetupComplete: true }, { installed: true, path: JAVA });
    const settings = deferred<Settings>();
    fake.on('get_settings', () => settings.promise);
    readJavaStartAhead();
    readJavaStartAhead();
    const done = mount();
    settings.resolve({ ...stored });
    await waitFor(() => expect(done).toHaveBeenCalledWith(JAVA));
    expect(fake.callsOf('get_settings')).toHaveLength(1);
    expect(fake.callsOf('check_bundled_java')).toHaveLength(1);
    fake.on('get_settings', () => ({ ...stored }));
    const again = mount();
    await waitFor(() => expect(again).toHaveBeenCalledWith(JAVA));
    expect(fake.callsOf('get_settings')).toHaveLength(2);
  });

  it('marks a first start complete when the runtime is already there', async () => {
    setUp({}, { installed: true, path: JAVA });
    const done = mount();
    await waitFor(() => expect(done).toHaveBeenCalledWith(JAVA));
    expect(stored).toMatchObject({ javaSetupComplete: true, useSystemJava: false, defaultMemory: 3072 });
    expect(fake.callsOf('setup_bundled_java')).toHaveLength(0);
  });

  it('installs a deleted runtime again without asking; a complete event shows the ready screen first', async () => {
    setUp({ javaSetupComplete: true, useSystemJava: false }, { installed: false, path: null });
    const answer = deferred<string>();
    fake.on('setup_bundled_java', () => answer.promise);
    const done = mount();
    await screen.findByText('Getting Ready');
    expect(fake.callsOf('setup_bundled_java')).toEqual([{ forceRedownload: false }]);
    expect(fake.callsOf('check_system_java')).toHaveLength(0);
    act(() => fake.emit('java-setup-progress', { status: 'Downloading Java 27...', stage: 'downloading', current: 42, total: 100, percentage: 42.4, javaVersion: '27' }));
    expect(screen.getByText('42%')).toBeTruthy();
    expect(screen.getByText('Downloading components...')).toBeTruthy();
    act(() => fake.emit('java-setup-progress', { status: 'Java 27 ready!', stage: 'complete', current: 100, total: 100, percentage: 100, javaVersion: '27' }));
    expect(screen.getByText("You're All Set!")).toBeTruthy();
    expect(done).not.toHaveBeenCalled();
    answer.resolve(JAVA);
    await waitFor(() => expect(done).toHaveBeenCalledWith(JAVA));
    expect(stored).toMatchObject({ javaSetupComplete: true, useSystemJava: false });
  });

  it('without any Java: a failed download offers a fresh retry, and skipping leads to the warning', async () => {
    setUp({}, { installed: false });
    fake.on('setup_bundled_java', () => {
      throw 'Failed to download Java after multiple retries: HTTP 404 (downloaded 0 bytes)';
    });
    const done = mount();
    await screen.findByText('Download Failed');
    expect(screen.getByText('Failed to download Java after multiple retries: HTTP 404 (downloaded 0 bytes)')).toBeTruthy();
    fireEvent.click(screen.getByText('Retry'));
    await waitFor(() => expect(fake.callsOf('setup_bundled_java')).toEqual([{ forceRedownload: false }, { forceRedownload: true }]));
    await screen.findByText('Download Failed');
    fireEvent.click(screen.getByText('Skip setup anyway'));
    await screen.findByText('No Java Available');
    fireEvent.click(screen.getByText('Download Java'));
    await waitFor(() => expect(fake.callsOf('setup_bundled_java')).toHaveLength(3));
    expect(fake.callsOf('setup_bundled_java')[2]).toEqual({ forceRedownload: false });
    fireEvent.click(await screen.findByText('Skip setup anyway'));
    fireEvent.click(await screen.findByText('Continue Without Java'));
    await waitFor(() => expect(done).toHaveBeenCalledWith());
    expect(stored).toMatchObject({ javaSetupComplete: true, useSystemJava: true });
  });

  it('with a system Java, skipping a failed download uses it and completes with no path', async () => {
    setUp({}, { installed: false }, true);
    fake.on('setup_bundled_java', () => {
      throw 'Failed to download checksum for OpenJDK.tar.gz: HTTP 500';
    });
    const done = mount();
    fireEvent.click(await screen.findByText('Skip setup anyway'));
    await waitFor(() => expect(done).toHaveBeenCalledWith());
    expect(stored).toMatchObject({ javaSetupComplete: true, useSystemJava: true });
    expect(done).toHaveBeenCalledTimes(1);
  });
});

describe('Java set-up overlay while the download is retried', () => {
  const retry = (attempt: number, lastError: string) => ({
    status: 'Retrying Java 27 download...', stage: 'downloading', current: 0, total: 100, percentage: 0, javaVersion: '27', attempt, attempts: 9, lastError,
  });

  beforeEach(() => {
    useSettingsStore.setState(initialSettings, true);
    fake = installFake();
  });

  it('says which attempt it is at and why, and goes back to the plain text with the next first attempt', async () => {
    setUp({}, { installed: false });
    const answer = deferred<string>();
    fake.on('setup_bundled_java', () => answer.promise);
    mount();
    await screen.findByText('Getting Ready');
    act(() => fake.emit('java-setup-progress', { status: 'Downloading Java 27...', stage: 'downloading', current: 3, total: 100, percentage: 3, javaVersion: '27' }));
    expect(screen.getByText('Downloading components...')).toBeTruthy();
    expect(screen.queryByTestId('java-setup-retrying')).toBeNull();
    act(() => fake.emit('java-setup-progress', retry(2, 'HTTP error: 503 Service Unavailable')));
    expect(screen.getByTestId('java-setup-retrying').textContent).toBe('Retrying (2 of 9)...');
    expect(screen.getByTestId('java-setup-last-error').textContent).toBe('Last error: HTTP error: 503 Service Unavailable');
    act(() => fake.emit('java-setup-progress', { ...retry(3, 'Connection stalled: 0 bytes/sec (minimum: 512)'), current: 40, percentage: 40 }));
    expect(screen.getByTestId('java-setup-retrying').textContent).toBe('Retrying (3 of 9)...');
    expect(screen.getByText('40%')).toBeTruthy();
    act(() => fake.emit('java-setup-progress', { status: 'Extracting Java 27...', stage: 'extracting', current: 10, total: 100, percentage: 10, javaVersion: '27' }));
    expect(screen.queryByTestId('java-setup-retrying')).toBeNull();
    expect(screen.getByText('Installing components...')).toBeTruthy();
  });

  it('with a system Java, skipping while it retries completes at once, and the late answer changes nothing', async () => {
    setUp({}, { installed: false }, true);
    const answer = deferred<string>();
    fake.on('setup_bundled_java', () => answer.promise);
    const done = mount();
    await screen.findByText('Getting Ready');
    act(() => fake.emit('java-setup-progress', retry(2, 'Failed to connect - check your internet connection')));
    fireEvent.click(screen.getByText('Skip setup anyway'));
    await waitFor(() => expect(done).toHaveBeenCalledWith());
    expect(stored).toMatchObject({ javaSetupComplete: true, useSystemJava: true });
    act(() => fake.emit('java-setup-progress', { status: 'Java 27 ready!', stage: 'complete', current: 100, total: 100, percentage: 100, javaVersion: '27' }));
    answer.resolve(JAVA);
    await flushPromises();
    expect(done).toHaveBeenCalledTimes(1);
    expect(stored).toMatchObject({ javaSetupComplete: true, useSystemJava: true });
  });

  it('without any Java, skipping while it retries warns at once and stays there when the set-up ends', async () => {
    setUp({}, { installed: false });
    const answer = deferred<string>();
    fake.on('setup_bundled_java', () => answer.promise);
    const done = mount();
    await screen.findByText('Getting Ready');
    act(() => fake.emit('java-setup-progress', retry(4, 'HTTP error: 502 Bad Gateway')));
    fireEvent.click(screen.getByText('Skip setup anyway'));
    await screen.findByText('No Java Available');
    act(() => fake.emit('java-setup-progress', { status: 'Java 27 ready!', stage: 'complete', current: 100, total: 100, percentage: 100, javaVersion: '27' }));
    answer.reject('Failed to download Java after multiple retries: HTTP error: 502 Bad Gateway (downloaded 0 bytes)');
    await flushPromises();
    expect(screen.getByText('No Java Available')).toBeTruthy();
    expect(done).not.toHaveBeenCalled();
    expect(stored).toMatchObject({ javaSetupComplete: false });
  });
});

describe('Java set-up texts', () => {
  beforeEach(() => {
    fake = installFake();
  });

  it.each(['en', 'es', 'fr', 'de', 'pt', 'nl', 'hi', 'ru', 'pl'])('shows no raw key in %s', async (code) => {
    localStorage.setItem('corvalith-language', code);
    setUp({}, { installed: false });
    const answer = deferred<string>();
    fake.on('setup_bundled_java', () => answer.promise);
    mount();
    await waitFor(() => expect(fake.callsOf('setup_bundled_java')).toHaveLength(1));
    const seen = [document.body.textContent ?? ''];
    act(() => fake.emit('java-setup-progress', { status: 's', stage: 'extracting', current: 1, total: 2, percentage: 50, javaVersion: '27' }));
    seen.push(document.body.textContent ?? '');
    answer.reject('nope');
    fireEvent.click(await screen.findByText(/./, { selector: '[data-testid=java-setup-failed] button.underline' }));
    await screen.findByTestId('java-setup-no-java');
    seen.push(document.body.textContent ?? '');
    for (const t of seen) expect(t.match(/\b(setup|home|errors|common)\.[A-Za-z]/)?.[0], code).toBeUndefined();
  });
});

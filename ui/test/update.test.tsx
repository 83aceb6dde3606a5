import { act, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Args } from '@/bridge/bridge';
import { UpdateOverlay } from '@/update/UpdateOverlay';
import { useAppUpdater, type UpdateOffer, type UpdateProgress } from '@/update/useAppUpdater';
import { flush, installFake, type FakeBridge } from './fakeBridge';

const offer: UpdateOffer = { rid: 4, currentVersion: '2.2.0', version: '2.3.0', rawJson: {} };

let fake: FakeBridge;
beforeEach(() => {
  vi.useFakeTimers();
  fake = installFake();
  fake.on('plugin:app|version', '2.2.0');
});
afterEach(() => vi.useRealTimers());

function start(strict = false) {
  return renderHook(() => useAppUpdater(), strict ? { wrapper: StrictMode } : undefined);
}

async function settle(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
    await flush(20);
  });
}

/** Answers download_and_install by sending `events` through the call's channel first. */
function downloadSends(events: unknown[], outcome: () => unknown = () => null) {
  fake.on('plugin:updater|download_and_install', async (args: Args) => {
    for (const e of events) fake.emit(`channel://${Number(args.onEvent)}`, e);
    return outcome();
  });
}

describe('update check', () => {
  it('without an update goes on to the pages, with its log lines in order', async () => {
    fake.on('plugin:updater|check', null);
    const { result } = start(true);
    expect(result.current.updateProgress.status).toBe('checking');
    expect(result.current.isBlocking).toBe(true);
    await settle();
    expect(result.current).toMatchObject({ updateProgress: { status: 'up-to-date' }, isBlocking: false, updateChecked: true });
    expect(fake.callsOf('plugin:updater|check')).toEqual([{}]); // once, even under StrictMode, no arguments
    const lines = fake.logLines();
    expect(lines[0]).toBe('[Updater] Checking for updates...');
    expect(lines[1]).toBe('[Updater] Current app version: 2.2.0');
    expect(lines.slice(-2)).toEqual(['[Updater] check() returned: null', '[Updater] No updates available, app is up to date']);
    expect(lines.some((l) => l.includes('timed out'))).toBe(false);
  });

  it.each([
    ['a network word', 'Could not fetch a valid release JSON from the remote', 'up-to-date', '[Updater] Could not check for updates (network issue): '],
    ['no network word', 'error sending request for url (https://files.corvalith.app/updates/linux-x86_64/latest.json)', 'error', '[Updater] Error checking for updates: '],
    ['the JSON reader', 'missing field `version` at line 1 column 2', 'error', '[Updater] Error checking for updates: '],
  ])('a failed check with %s never blocks', async (_, message, status, line) => {
    fake.on('plugin:updater|check', () => Promise.reject(message));
    const { result } = start();
    await settle();
    expect(result.current.updateProgress.status).toBe(status);
    if (status === 'error') expect(result.current.updateProgress.error).toBe(message);
    expect(result.current.isBlocking).toBe(false);
    expect(result.current.updateChecked).toBe(true);
    expect(fake.logLines()).toContain(`[Updater] Exception during update check: ${message}`);
    expect(fake.logLines()).toContain(line + message);
  });

  it('a check that fails while the version is still asked leaves no rejection unhandled', async () => {
    let version: ((v: string) => void) | undefined;
    fake.on('plugin:app|version', () => new Promise<string>((r) => (version = r)));
    fake.on('plugin:updater|check', () => Promise.reject('error sending request for url (http://feed)'));
    const unhandled: unknown[] = [];
    const note = (reason: unknown) => unhandled.push(reason);
    process.on('unhandledRejection', note);
    try {
      const { result } = start();
      await settle();
      expect(version).toBeDefined();
      version?.('2.2.0');
      await settle();
      expect(result.current.updateChecked).toBe(true);
      expect(unhandled).toEqual([]);
    } finally {
      process.off('unhandledRejection', note);
    }
  });

  it('logs the stack of a thrown error and goes on when the version query fails', async () => {
    fake.on('plugin:app|version', () => Promise.reject('no version'));
    fake.on('plugin:updater|check', () => {
      throw new Error('boom');
    });
    const { result } = start();
    await settle();
    expect(result.current.updateProgress).toEqual({ status: 'error', error: 'boom' });
    expect(fake.logLines()).toContain('[Updater] Could not get current version: no version');
    expect(fake.logLines().some((l) => l.startsWith('[Updater] Stack trace: '))).toBe(true);
  });

  it('gives up after 10 seconds and ignores a late offer', async () => {
    let answer: (o: UpdateOffer) => void = () => {};
    fake.on('plugin:updater|check', () => new Promise<UpdateOffer>((r) => (answer = r)));
    const { result } = start();
    await settle(9_999);
    expect(result.current.isBlocking).toBe(true);
    await settle(1);
    expect(result.current.updateProgress.status).toBe('up-to-date');
    expect(result.current.updateChecked).toBe(true);
    expect(fake.logLines()).toContain('[Updater] Update check timed out after 10s');
    answer(offer);
    await settle(2_000);
    expect(fake.callsOf('plugin:updater|download_and_install')).toEqual([]);
    expect(result.current.isBlocking).toBe(false);
  });
});

describe('update download', () => {
  it('shows the progress from the channel, installs and restarts', async () => {
    fake.on('plugin:updater|check', offer).on('plugin:process|restart', null);
    const seen: UpdateProgress[] = [];
    let release: () => void = () => {};
    fake.on('plugin:updater|download_and_install', async (args: Args) => {
      const ch = `channel://${Number(args.onEvent)}` as const;
      fake.emit(ch, { event: 'Started', data: { contentLength: 200 } });
      fake.emit(ch, { event: 'Progress', data: { chunkLength: 50 } });
      await new Promise<void>((r) => (release = r));
      fake.emit(ch, { event: 'Progress', data: { chunkLength: 150 } });
      fake.emit(ch, { event: 'Finished' });
      return null;
    });
    const { result } = start();
    await settle();
    expect(result.current.updateProgress).toEqual({ status: 'available', version: '2.3.0', currentVersion: '2.2.0' });
    await settle(500);
    seen.push(result.current.updateProgress);
    expect(fake.callsOf('plugin:updater|download_and_install')).toEqual([{ rid: 4, onEvent: expect.any(Number) }]);
    release();
    await settle();
    seen.push(result.current.updateProgress);
    expect(seen).toEqual([
      { status: 'downloading', progress: 25, version: '2.3.0', currentVersion: '2.2.0' },
      { status: 'restarting', version: '2.3.0', currentVersion: '2.2.0' },
    ]);
    expect(fake.callsOf('plugin:process|restart')).toEqual([]);
    await settle(800);
    expect(fake.callsOf('plugin:process|restart')).toEqual([{}]);
    expect(fake.logLines()).toEqual(expect.arrayContaining([
      '[Updater] Update available: 2.3.0 (current: 2.2.0)',
      '[Updater] Starting download of version 2.3.0',
      '[Updater] Download started, size: 200 bytes',
      '[Updater] Download finished',
      '[Updater] Installation complete, restarting...',
    ]));
    expect(result.current.isBlocking).toBe(true);
    expect(fake.listenerCount(`channel://${Number(fake.callsOf('plugin:updater|download_and_install')[0].onEvent)}`)).toBe(0);
  });

  it('without a Content-Length stays at 0 % until it is finished', async () => {
    fake.on('plugin:updater|check', offer);
    fake.on('plugin:updater|download_and_install', async (args: Args) => {
      const ch = `channel://${Number(args.onEvent)}` as const;
      fake.emit(ch, { event: 'Started', data: {} });
      fake.emit(ch, { event: 'Progress', data: { chunkLength: 4096 } });
      await flush();
      return new Promise(() => {}); // still installing
    });
    const { result } = start();
    await settle(500);
    expect(result.current.updateProgress.status).toBe('downloading');
    expect(result.current.updateProgress.progress).toBe(0);
    expect(fake.logLines()).toContain('[Updater] Download started, size: 0 bytes');
  });

  it('a refused package ends the blocking with the error and the offered version', async () => {
    fake.on('plugin:updater|check', offer);
    downloadSends([{ event: 'Started', data: { contentLength: 3 } }, { event: 'Finished' }], () =>
      Promise.reject('The signature was created with a different key than the one provided'),
    );
    const { result } = start();
    await settle(500);
    await settle();
    expect(result.current).toMatchObject({
      updateProgress: { status: 'error', version: '2.3.0', error: 'The signature was created with a different key than the one provided' },
      isBlocking: false,
      updateChecked: true,
    });
    expect(fake.logLines()).toContain('[Updater] Update failed: The signature was created with a different key than the one provided');
    expect(fake.callsOf('plugin:process|restart')).toEqual([]);
  });
});

describe('UpdateOverlay', () => {
  it.each<[UpdateProgress, string, string]>([
    [{ status: 'checking' }, 'Checking for updates', 'Please wait...'],
    [{ status: 'available', version: '2.3.0', currentVersion: '2.2.0' }, 'Update available!', 'Version 2.3.0 (current: 2.2.0)'],
    [{ status: 'available', version: '2.3.0' }, 'Update available!', 'Version 2.3.0'],
    [{ status: 'downloading' }, 'Downloading update', 'Please wait...'],
    [{ status: 'installing' }, 'Installing update', 'Almost done...'],
    [{ status: 'restarting' }, 'Restarting', 'Corvalith will restart momentarily'],
    [{ status: 'error' }, 'Update failed', 'An error occurred'],
  ])('%o', (p, title, subtitle) => {
    render(<UpdateOverlay updateProgress={p} />);
    expect(screen.getByRole('heading').textContent).toBe(title);
    expect(screen.getByText(subtitle)).toBeTruthy();
    expect(screen.queryByRole('progressbar')).toBeNull();
  });

  it('shows the bar with a rounded percentage only while downloading', () => {
    render(<UpdateOverlay updateProgress={{ status: 'downloading', progress: 33.6, version: '2.3.0' }} />);
    expect(screen.getByText('Version 2.3.0')).toBeTruthy();
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('34');
    expect(screen.getByText('34%')).toBeTruthy();
  });

  it('keeps the bar\'s place while checking, so the column does not move when the bar comes', () => {
    const { rerender } = render(<UpdateOverlay updateProgress={{ status: 'checking' }} />);
    const before = screen.getByTestId('update-bar-slot');
    const column = before.parentElement!;
    const shape = () => [...column.children].map((c) => `${c.tagName}${c === screen.getByTestId('update-bar-slot') ? ' slot' : ''}`);
    const checking = shape();
    rerender(<UpdateOverlay updateProgress={{ status: 'downloading', progress: 10 }} />);
    expect(screen.getByTestId('update-bar-slot')).toBe(before);
    expect(before.contains(screen.getByRole('progressbar'))).toBe(true);
    expect(shape()).toEqual(checking);
  });

  it('shows nothing when up to date and offers to continue after an error', () => {
    const { container, rerender } = render(<UpdateOverlay updateProgress={{ status: 'up-to-date' }} />);
    expect(container.innerHTML).toBe('');
    const onSkip = vi.fn();
    rerender(<UpdateOverlay updateProgress={{ status: 'error', error: 'bad' }} onSkip={onSkip} />);
    expect(screen.getByText('bad')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Continue anyway' }));
    expect(onSkip).toHaveBeenCalledOnce();
  });
});

import { act, render, renderHook, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ParallaxBackground } from '@/app/ParallaxBackground';
import { runHudSync, useHudSync, HUD_SYNC_DELAY_MS } from '@/app/useHudSync';
import { useTranslation } from '@/i18n/I18nProvider';
import { activeEntryIndex, indicatorTransform } from '@/shell/navigation';
import { DEFAULT_TOAST_MS, ToastProvider, useToast } from '@/toast/ToastProvider';
import { flush, installFake } from './fakeBridge';

describe('navigation entries', () => {
  it.each([
    ['/', 0],
    ['/profiles', 1],
    ['/profiles/abc', 1],
    ['/accounts', 2],
    ['/partners', 3],
    ['/settings', 4],
    ['/unknown', -1],
  ])('%s marks entry %i', (path, want) => expect(activeEntryIndex(path)).toBe(want));

  it('lays the indicator under the label less 8 px on each side', () => {
    expect(indicatorTransform({ left: 100, width: 500 }, { left: 200, width: 76 })).toEqual({ x: 108 + 30 - 30, scale: 1 });
    expect(indicatorTransform({ left: 0, width: 500 }, { left: 0, width: 136 })).toEqual({ x: 8 + 60 - 30, scale: 2 });
  });
});

describe('context hooks', () => {
  it('refuse to work outside their providers', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(() => useTranslation())).toThrow('useTranslation must be used within an I18nProvider');
    expect(() => renderHook(() => useToast())).toThrow('useToast must be used within a ToastProvider');
  });
});

describe('notices', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('keep a notice with duration 0 for the default time', async () => {
    let show!: ReturnType<typeof useToast>['showToast'];
    function Probe() {
      show = useToast().showToast;
      return null;
    }
    render(
      <ToastProvider>
        <Probe />
      </ToastProvider>,
    );
    act(() => show('Saved', 'success', 0));
    expect(screen.getByText('Saved')).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(DEFAULT_TOAST_MS - 100));
    expect(screen.getByRole('status')).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(200));
    await act(async () => vi.advanceTimersByTime(2000));
    expect(screen.queryByText('Saved')).toBeNull();
  });
});

describe('HUD sync', () => {
  it('logs each result and the total', async () => {
    const fake = installFake();
    fake.on('sync_hud_mods', {
      results: [
        { version: '1.21.4', updated: true, profiles_updated: ['A', 'B'], error: null },
        { version: '1.21.1', updated: false, profiles_updated: ['C'], error: null },
        { version: '26.1.2', updated: false, profiles_updated: [], error: 'HTTP 500' },
        { version: '1.21.11', updated: false, profiles_updated: [], error: null },
      ],
      total_profiles_updated: 3,
    });
    await runHudSync();
    expect(fake.logLines().slice(2)).toEqual([
      '[HUD Sync] 1.21.4: Updated, synced to 2 profiles',
      '[HUD Sync] 1.21.1: Synced to 1 profiles',
      '[HUD Sync] 26.1.2: Failed - HTTP 500',
      '[HUD Sync] Complete: 3 profiles updated',
    ]);
  });

  it('does not sync when the application goes within the first two seconds', async () => {
    vi.useFakeTimers();
    const fake = installFake();
    const { unmount } = renderHook(() => useHudSync());
    await act(async () => vi.advanceTimersByTime(HUD_SYNC_DELAY_MS - 1));
    unmount();
    await act(async () => vi.advanceTimersByTime(HUD_SYNC_DELAY_MS));
    await flush();
    expect(fake.callsOf('sync_hud_mods')).toHaveLength(0);
    expect(fake.logLines()).toEqual(['[HUD Sync] Hook mounted, hasSynced: false', '[HUD Sync] Scheduling sync in 2 seconds...']);
    vi.useRealTimers();
  });

  it('logs a failed sync at error level', async () => {
    const fake = installFake();
    await runHudSync();
    expect(fake.callsOf('plugin:log|log').at(-1)).toMatchObject({ level: 5, message: '[HUD Sync] Failed: Command sync_hud_mods is not built yet' });
  });
});

describe('the picture behind the pages', () => {
  const picture = () => document.querySelector('img') as HTMLImageElement;
  const fadesIn = (img: HTMLImageElement) => img.className.includes('transition:opacity');
  afterEach(() => vi.restoreAllMocks());

  it('shows at once when it is there before the first paint, and fades in when it comes later', () => {
    vi.spyOn(HTMLImageElement.prototype, 'complete', 'get').mockReturnValue(true);
    vi.spyOn(HTMLImageElement.prototype, 'naturalWidth', 'get').mockReturnValue(1440);
    const first = render(<ParallaxBackground src="/b.png" />);
    expect(picture().className).toContain('opacity-100');
    expect(fadesIn(picture())).toBe(false);
    first.unmount();

    vi.restoreAllMocks();
    vi.spyOn(HTMLImageElement.prototype, 'complete', 'get').mockReturnValue(false);
    render(<ParallaxBackground src="/b.png" />);
    expect(picture().className).toContain('opacity-0');
    act(() => void picture().dispatchEvent(new Event('load')));
    expect(picture().className).toContain('opacity-100');
    expect(fadesIn(picture())).toBe(true);
  });
});

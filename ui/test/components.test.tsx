import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import type { ReactNode } from 'react';
import { MemoryRouter } from 'react-router';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ConfirmDialog } from '@/components/ui/confirm-dialog';
import { ProgressBar } from '@/components/ui/progress-bar';
import { LogViewer, clampHeight, MIN_HEIGHT, MAX_HEIGHT } from '@/console/LogViewer';
import { parseLogLine } from '@/console/logLine';
import { useLogStore } from '@/console/logStore';
import ErrorDisplay from '@/errors/ErrorDisplay';
import { InlineError } from '@/errors/InlineError';
import { I18nProvider } from '@/i18n/I18nProvider';
import { useSettingsStore } from '@/stores/settingsStore';
import type { Settings } from '@/bridge/commandMap.generated';
import { installFake } from './fakeBridge';

const logInitial = useLogStore.getState();
const settingsInitial = useSettingsStore.getState();

function wrap(children: ReactNode) {
  return render(
    <I18nProvider>
      <MemoryRouter>{children}</MemoryRouter>
    </I18nProvider>,
  );
}

describe('LogViewer', () => {
  beforeEach(() => {
    useLogStore.setState(logInitial, true);
    useSettingsStore.setState(settingsInitial, true);
    installFake();
  });

  const fill = (raws: string[]) => useLogStore.setState({ entries: raws.map((r, i) => parseLogLine(r, i)) });

  it('says what to do before any launch, and waits while the game runs', () => {
    const { rerender } = wrap(<LogViewer isVisible isGameRunning={false} />);
    expect(screen.getByText('Select a profile and launch Minecraft to see logs')).toBeTruthy();
    rerender(
      <I18nProvider>
        <MemoryRouter>
          <LogViewer isVisible isGameRunning />
        </MemoryRouter>
      </I18nProvider>,
    );
    expect(screen.getByText('Waiting for log output...')).toBeTruthy();
  });

  it('polls a running game only with a selected profile', async () => {
    vi.useFakeTimers();
    const fake = installFake();
    fake.on('get_game_log', { lines: [], position: 0, truncated: false, fileSize: 0 });
    const { unmount } = wrap(<LogViewer isVisible isGameRunning />);
    await vi.advanceTimersByTimeAsync(1500);
    expect(fake.callsOf('get_game_log')).toHaveLength(0);
    unmount();
    const second = wrap(<LogViewer isVisible isGameRunning profileId="Survival" />);
    await vi.advanceTimersByTimeAsync(1500);
    expect(fake.callsOf('get_game_log').length).toBeGreaterThan(0);
    second.unmount();
    expect(useLogStore.getState().isPolling).toBe(false);
    vi.useRealTimers();
  });

  it('counts shown and matching lines while filtering, and shows the truncation strip', () => {
    fill(['[00:00:01] [main/ERROR]: disk boom', '[00:00:02] [main/INFO]: disk ok', '[00:00:03] [main/INFO]: other']);
    useLogStore.setState({ truncated: true, levelFilters: new Set(['ERROR']) });
    wrap(<LogViewer isVisible isGameRunning={false} />);
    fireEvent.change(screen.getByPlaceholderText('Filter logs...'), { target: { value: 'disk' } });
    expect(screen.getByTestId('log-counter').textContent).toBe('1/2');
    expect(screen.getByText('Log file truncated — showing the most recent entries')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Clear filter' }));
    expect(useLogStore.getState().searchQuery).toBe('');
  });

  it('marks where lines were skipped, with the count in the chosen language', () => {
    fill(['[00:00:01] [main/INFO]: before', '[00:00:02] [main/INFO]: after', 'done']);
    useLogStore.setState({ gaps: [{ before: 1, skipped: 39001 }, { before: 2, skipped: null }] });
    wrap(<LogViewer isVisible isGameRunning={false} />);
    const area = screen.getByTestId('log-area');
    expect([...area.querySelectorAll('[data-row-key]')].map((r) => r.textContent)).toEqual([
      '[00:00:01] [main/INFO]: before',
      "39,001 lines skipped — the whole log is in the game's logs folder",
      '[00:00:02] [main/INFO]: after',
      "Lines skipped — the whole log is in the game's logs folder",
      'done',
    ]);
  });

  it('copies every entry, not only the shown ones', async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    fill(Array.from({ length: 6000 }, (_, i) => `line ${i}`));
    useLogStore.setState({ levelFilters: new Set(['INFO']) });
    wrap(<LogViewer isVisible isGameRunning={false} />);
    fireEvent.click(screen.getByRole('button', { name: 'Copy all logs' }));
    await waitFor(() => expect(writeText).toHaveBeenCalledTimes(1));
    expect(writeText.mock.calls[0][0].split('\n')).toHaveLength(6000);
  });

  it('saves the whole settings record with only the auto-open switch changed', () => {
    const fake = installFake();
    fake.on('save_settings', null);
    const settings = { javaPath: 'auto', defaultMemory: 4096, autoOpenConsole: false, downloadConcurrency: 6 } as Settings;
    useSettingsStore.setState({ settings });
    wrap(<LogViewer isVisible isGameRunning={false} />);
    fireEvent.click(screen.getByRole('checkbox'));
    expect(fake.callsOf('save_settings')).toEqual([{ settings: { ...settings, autoOpenConsole: true } }]);
  });

  it('ignores the auto-open switch while the settings are not loaded', () => {
    const fake = installFake();
    wrap(<LogViewer isVisible isGameRunning={false} />);
    fireEvent.click(screen.getByRole('checkbox'));
    expect(fake.callsOf('save_settings')).toHaveLength(0);
  });

  it('clears entries and filters together', () => {
    fill(['a', 'b']);
    useLogStore.setState({ searchQuery: 'a', levelFilters: new Set(['WARN']) });
    wrap(<LogViewer isVisible isGameRunning={false} />);
    fireEvent.click(screen.getByRole('button', { name: 'Clear logs' }));
    expect(useLogStore.getState()).toMatchObject({ entries: [], searchQuery: '', filePosition: 0, _nextIndex: 0 });
    expect(useLogStore.getState().levelFilters.size).toBe(0);
  });

  it('keeps the panel between a fifth and four fifths of the window', () => {
    expect([clampHeight(5), clampHeight(40), clampHeight(95)]).toEqual([MIN_HEIGHT, 40, MAX_HEIGHT]);
  });
});

describe('error presentation', () => {
  beforeEach(() => installFake());

  it('offers a retry only when one is given and can help', () => {
    const onRetry = vi.fn();
    const { unmount } = wrap(<ErrorDisplay error="Failed to connect - check your internet connection" onRetry={onRetry} />);
    expect(screen.getByText('Connection Failed')).toBeTruthy();
    expect(screen.getByText('Check your internet connection and try again.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /Try Again/ }));
    expect(onRetry).toHaveBeenCalledTimes(1);
    unmount();
    wrap(<ErrorDisplay error="Failed to connect" />);
    expect(screen.queryByRole('button', { name: /Try Again/ })).toBeNull();
  });

  it('shows a validation failure as it is and keeps the raw text behind the recovery toggle', () => {
    wrap(<ErrorDisplay error="Profile name cannot be empty" onRetry={() => {}} />);
    expect(screen.getByText('Profile name cannot be empty')).toBeTruthy();
    expect(screen.queryByRole('button', { name: /Try Again/ })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: /Still having issues\?/ }));
    expect(screen.getByText('Ask for help on Discord')).toBeTruthy();
    expect(screen.getAllByText('Profile name cannot be empty')).toHaveLength(2);
  });

  it('shows the compact and inline forms in the chosen language', () => {
    localStorage.setItem('corvalith-language', 'de');
    wrap(
      <>
        <ErrorDisplay compact error="Network filter detected" onRetry={() => {}} />
        <InlineError error="A profile with the name 'X' already exists" onRetry={() => {}} />
      </>,
    );
    expect(screen.getByText('Netzwerk blockiert')).toBeTruthy();
    expect(screen.getByText('Profil existiert bereits')).toBeTruthy();
    expect(screen.getAllByRole('button', { name: /Erneut versuchen/ })).toHaveLength(1);
  });
});

describe('modal dialogs', () => {
  function Page({ open, onClose, isLoading = false }: { open: boolean; onClose(): void; isLoading?: boolean }) {
    // A card with a backdrop filter, as the settings page has: it must not hold the veil.
    return (
      <div>
        <button type="button">Behind</button>
        <div data-testid="card" className="backdrop-blur">
          <ConfirmDialog isOpen={open} onClose={onClose} onConfirm={() => {}} title="Clear All Data?" description="All of it." isLoading={isLoading} />
        </div>
      </div>
    );
  }

  it('puts its veil in the body, takes the focus and keeps Tab inside', async () => {
    render(<Page open onClose={() => {}} />);
    const dialog = await screen.findByRole('dialog', { name: 'Clear All Data?' });
    expect(screen.getByTestId('card').contains(dialog)).toBe(false);
    expect(dialog.parentElement?.parentElement).toBe(document.body);
    await waitFor(() => expect(dialog.contains(document.activeElement)).toBe(true));
    const buttons = within(dialog).getAllByRole('button');
    buttons[buttons.length - 1].focus();
    fireEvent.keyDown(buttons[buttons.length - 1], { key: 'Tab' });
    expect(dialog.contains(document.activeElement)).toBe(true);
    expect(document.activeElement).toBe(buttons[0]);
    buttons[0].focus();
    fireEvent.keyDown(buttons[0], { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(buttons[buttons.length - 1]);
  });

  it('closes on Escape where it has a cancel, and not while it is busy', async () => {
    const onClose = vi.fn();
    const { rerender } = render(<Page open onClose={onClose} isLoading />);
    const dialog = await screen.findByRole('dialog');
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
    rerender(<Page open onClose={onClose} />);
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe('progress bar', () => {
  it.each([
    [42.4, '42.4%', 42],
    [-5, '0%', 0],
    [140, '100%', 100],
    [Number.NaN, '0%', 0],
  ])('fills %s as %s', (value, width, now) => {
    render(<ProgressBar value={value} />);
    const bar = screen.getByRole('progressbar');
    expect(bar.getAttribute('aria-valuenow')).toBe(String(now));
    const fill = screen.getByTestId('progress-fill');
    expect(fill.style.width).toBe(width);
    // The fill is painted by classes the style sheet has (a gradient), not by a class of its own.
    expect(fill.className).toMatch(/\bbg-gradient-to-r\b.*\bfrom-cv-orange\b.*\bto-cv-yellow\b/);
  });
});

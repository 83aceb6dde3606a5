// The launch animation against a crash during it, with the animation stubbed: what matters is
// whether the page still asks for it, not how long its fade takes on a busy machine.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { beforeEach, expect, it, vi } from 'vitest';
import { AccountManager } from '@/accounts/AccountManager';
import { resetHomeData } from '@/home/homeData';
import { I18nProvider } from '@/i18n/I18nProvider';
import Home from '@/pages/Home';
import { useGameStore } from '@/stores/gameStore';
import { useProfileStore } from '@/stores/profileStore';
import { useSettingsStore } from '@/stores/settingsStore';
import { useVersionStore } from '@/stores/versionStore';
import { ToastProvider } from '@/toast/ToastProvider';
import type { Profile, Settings } from '@/bridge/commandMap.generated';
import { installFake } from './fakeBridge';

vi.mock('@/home/LaunchAnimation', () => ({
  LaunchAnimation: ({ isVisible }: { isVisible: boolean }) => (isVisible ? <div data-testid="launch-animation" /> : null),
}));

const main: Profile = { id: 'Main', name: 'Main', accountId: '', version: '1.21.4', javaPath: 'auto', memory: 4096, createdAt: 'x', modLoader: null, modPreset: null };

beforeEach(() => {
  AccountManager.reset();
  resetHomeData();
  vi.stubGlobal('fetch', () => Promise.reject(new Error('offline')));
});

it('ends the launch animation when the game crashes during it, and shows the crash dialog', async () => {
  installFake()
    .on('get_accounts', { accounts: [{ id: 'o', type: 'OFFLINE', profile: { username: 'Steve', uuid: 'u' }, authState: 'offline', createdAt: 'x' }], activeAccountId: 'o' })
    .on('get_profiles', [main])
    .on('get_selected_profile', main)
    .on('get_hardware_metadata', { ramAvailableMb: 8000, diskAvailableGb: 200 })
    .on('fetch_api', { data: [] })
    .on('is_game_running', () => useGameStore.getState().isGameRunning)
    .on('get_installed_versions', [{ id: '1.21.4', type: 'release', lastPlayed: null }])
    .on('launch_game', null);
  useProfileStore.setState({ profiles: [main], selectedProfile: main });
  useVersionStore.setState({ installedVersions: [{ id: '1.21.4', type: 'release', lastPlayed: null }] });
  useSettingsStore.setState({ settings: { hide3dViewer: true } as Settings });
  const router = createMemoryRouter([{ path: '/', element: <Home /> }], { initialEntries: ['/'] });
  render(
    <I18nProvider>
      <ToastProvider>
        <RouterProvider router={router} />
      </ToastProvider>
    </I18nProvider>,
  );
  await screen.findByText('Steve');
  fireEvent.click(screen.getByTestId('play-button'));
  await screen.findByTestId('launch-animation');
  act(() => useGameStore.setState({ crashInfo: { exitCode: 3, logTail: null, logSource: null } }));
  await screen.findByTestId('crash-dialog');
  await waitFor(() => expect(screen.queryByTestId('launch-animation')).toBeNull());
});

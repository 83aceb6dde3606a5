import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AccountManager } from '@/accounts/AccountManager';
import type { Args } from '@/bridge/bridge';
import { I18nProvider } from '@/i18n/I18nProvider';
import { TextureManager } from '@/skins/TextureManager';
import { useSettingsStore } from '@/stores/settingsStore';
import type { TextureList } from '@/skins/textures';
import { ToastProvider } from '@/toast/ToastProvider';
import type { Settings } from '@/bridge/commandMap.generated';
import { installFake, type FakeBridge } from './fakeBridge';

const defaults: Settings = {
  javaPath: 'auto', defaultMemory: 4096, closeOnLaunch: false, gameDirectory: '/g', showSnapshots: false, javaSetupComplete: true,
  useSystemJava: false, disableCreateNoWindow: false, discordRichPresence: true, skinsEnabled: true, skinsEnabledMigrated: true,
  downloadConcurrency: 6, extraJavaArgs: '', hide3dViewer: false, autoOpenConsole: false,
};

// The maker's textures service in memory, behind the page's own fetch.
function texturesService(list: TextureList) {
  const requests: string[] = [];
  const fetchStub = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = new URL(String(input));
    const method = init?.method ?? 'GET';
    requests.push(`${method} ${url.pathname}`);
    if (method === 'GET' && url.pathname.startsWith('/api/textures/')) return Response.json(list);
    if (url.pathname === '/api/textures/activate') {
      const { type, slot } = JSON.parse(String(init?.body)) as { type: 'skin' | 'cape'; slot: number };
      const slots = type === 'skin' ? list.skins : list.capes;
      for (const s of slots) s.isActive = s.slot === slot;
      return Response.json({});
    }
    if (url.pathname === '/api/textures/upload') {
      const form = init?.body as FormData;
      const slots = form.get('type') === 'skin' ? list.skins : list.capes;
      slots.push({ slot: Number(form.get('slot')), isActive: false });
      return Response.json({});
    }
    if (method === 'DELETE') {
      const [, , , , type, slot] = url.pathname.split('/');
      const key = type === 'skin' ? 'skins' : 'capes';
      list[key] = list[key].filter((s) => s.slot !== Number(slot));
      return Response.json({});
    }
    return new Response('', { status: 404 });
  });
  vi.stubGlobal('fetch', fetchStub);
  return requests;
}


let fake: FakeBridge;
beforeEach(() => {
  for (const f of ['log', 'debug', 'warn', 'error'] as const) vi.spyOn(console, f).mockImplementation(() => {});
  AccountManager.reset();
  fake = installFake();
  fake.on('get_skins_enabled', true).on('get_accounts', { accounts: [] }).on('update_account_active_skin', null);
});
afterEach(() => vi.unstubAllGlobals());

function open() {
  render(
    <I18nProvider>
      <ToastProvider>
        <TextureManager username="Steve" accountId="offline-steve" isOpen onClose={() => {}} />
      </ToastProvider>
    </I18nProvider>,
  );
  return screen.findByTestId('slot-skin-1');
}

describe('the skins dialog', () => {
  it('activates a skin for the account, but never a cape', async () => {
    texturesService({ accountId: 'A', skins: [{ slot: 1, isActive: true }, { slot: 2, isActive: false }], capes: [{ slot: 1, isActive: false }] });
    await open();
    fireEvent.click(within(screen.getByTestId('slot-skin-2')).getByRole('button', { name: 'Use' }));
    expect(await screen.findByText('Skin activated')).toBeTruthy();
    expect(fake.callsOf('update_account_active_skin')).toEqual([{ accountId: 'offline-steve', skinUrl: 'https://files.corvalith.app/textures/storage/A/A_skin_2.png' }]);
    fireEvent.click(screen.getByRole('tab', { name: 'Capes' }));
    fireEvent.click(within(await screen.findByTestId('slot-cape-1')).getByRole('button', { name: 'Use' }));
    expect(await screen.findByText('Cape activated')).toBeTruthy();
    expect(fake.callsOf('update_account_active_skin')).toHaveLength(1);
  });

  it('turns skins off for every profile and keeps the held settings record in step, so a later save keeps it', async () => {
    texturesService({ skins: [{ slot: 1, isActive: true }], capes: [] });
    fake.on('set_skins_enabled', null);
    useSettingsStore.setState({ settings: { ...defaults, skinsEnabled: true } });
    await open();
    fireEvent.click(await screen.findByRole('switch', { checked: true }));
    expect(await screen.findByText('Custom skins & capes disabled for all profiles')).toBeTruthy();
    expect(fake.callsOf('set_skins_enabled')).toEqual([{ enabled: false }]);
    expect(useSettingsStore.getState().settings).toEqual({ ...defaults, skinsEnabled: false });
  });

  it('clears the account\'s skin when the active skin is deleted, not for another', async () => {
    const requests = texturesService({ skins: [{ slot: 1, isActive: true }, { slot: 3, isActive: false }], capes: [] });
    await open();
    fireEvent.click(within(screen.getByTestId('slot-skin-3')).getByRole('button', { name: 'Delete' }));
    expect(await screen.findByText('Skin deleted')).toBeTruthy();
    expect(fake.callsOf('update_account_active_skin')).toHaveLength(0);
    fireEvent.click(within(screen.getByTestId('slot-skin-1')).getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(fake.callsOf('update_account_active_skin')).toEqual([{ accountId: 'offline-steve', skinUrl: null }]));
    expect(requests).toContain('DELETE /api/textures/Steve/skin/1');
  });

  it('uploads into an empty slot and activates it; a cancelled file choice does nothing', async () => {
    const requests = texturesService({ skins: [], capes: [] });
    fake.on('show_file_dialog', null).on('read_file_bytes', [137, 80, 78, 71]);
    await open();
    fireEvent.click(within(screen.getByTestId('slot-skin-2')).getByRole('button', { name: 'Upload' }));
    await waitFor(() => expect(fake.callsOf('show_file_dialog')).toEqual([{ title: 'Select skin', filters: [{ name: 'PNG Image', extensions: ['png'] }] }]));
    expect(requests.filter((r) => r.startsWith('POST'))).toEqual([]);
    expect(screen.queryByRole('status')).toBeNull();

    fake.on('show_file_dialog', (a: Args) => (a.title === 'Select skin' ? '/home/me/skin.png' : null));
    const upload = within(screen.getByTestId('slot-skin-2')).getByRole('button', { name: 'Upload' }) as HTMLButtonElement;
    await waitFor(() => expect(upload.disabled).toBe(false));
    fireEvent.click(upload);
    expect(await screen.findByText('Skin uploaded successfully')).toBeTruthy();
    expect(await screen.findByText('Skin activated')).toBeTruthy();
    expect(fake.callsOf('read_file_bytes')).toEqual([{ path: '/home/me/skin.png' }]);
    expect(requests.filter((r) => r.startsWith('POST'))).toEqual(['POST /api/textures/upload', 'POST /api/textures/activate']);
    expect(fake.callsOf('update_account_active_skin')).toEqual([{ accountId: 'offline-steve', skinUrl: 'https://files.corvalith.app/textures/storage/Steve_skin_2.png' }]);
  });

  it('tells a list that cannot be loaded as a notice', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response('', { status: 503 })));
    render(
      <I18nProvider>
        <ToastProvider>
          <TextureManager username="Steve" isOpen onClose={() => {}} />
        </ToastProvider>
      </I18nProvider>,
    );
    expect(await screen.findByText('Failed to load textures')).toBeTruthy();
  });
});

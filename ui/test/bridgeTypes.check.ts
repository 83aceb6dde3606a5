// Checked by the type check only (never run): each `@ts-expect-error` line must be refused by
// the command map, and the lines without one must compile.
import { createBridge, invoke, listen } from '@/bridge/bridge';
import type { Transport } from '@/bridge/transport';
import { FakeBridge } from './fakeBridge';

declare const transport: Transport;
declare const either: boolean;

export async function accepted(): Promise<void> {
  // Answers and payloads are typed by the command table's records.
  const [first] = await invoke('get_profiles');
  const named: string | null | undefined = first?.modLoader;
  const memory: number = (await invoke('get_settings')).defaultMemory;
  const chosen: string | null = await invoke('show_file_dialog', { title: 'Mods', filters: [] });
  const gone: null = await invoke('kill_game');
  const version: string = await invoke('plugin:app|version');
  await listen('download-progress', (e) => e.payload.retry_error?.length);
  void [named, memory, chosen, gone, version];
  await invoke('delete_profile', { id: 'A' });
  // Optional arguments may be absent or null.
  await invoke('get_game_log', { position: 0 });
  await invoke('get_game_log', { profileId: null, position: 0 });
  await invoke('setup_bundled_java');
  await invoke('add_account', { accountType: 'OFFLINE', username: 'Steve' });
  await invoke('show_file_dialog', { title: 'Mods', filters: [{ name: 'Jar', extensions: ['jar'] }] });
  await invoke('post_api', { url: 'https://example.invalid', body: { any: ['json'] } });
  await invoke(either ? 'install_fabric' : 'install_forge', { minecraftVersion: '1.21' });
  await invoke('plugin:updater|download_and_install', { rid: 1, onEvent: 2 });
}

export async function refused(): Promise<void> {
  // @ts-expect-error a name that is not a command
  await invoke('get_profile');
  // @ts-expect-error a plugin command the shell does not have
  await invoke('plugin:app|name');
  // @ts-expect-error a required argument left out
  await invoke('delete_profile', {});
  // @ts-expect-error the arguments left out though one is required
  await invoke('delete_profile');
  // @ts-expect-error null for a required argument
  await invoke('delete_profile', { id: null });
  // @ts-expect-error an argument name the command does not read
  await invoke('delete_profile', { id: 'A', profileId: 'A' });
  // @ts-expect-error any argument to a command that reads none
  await invoke('get_profiles', { id: 'A' });
  // @ts-expect-error a number as text
  await invoke('ping_minecraft_server', { host: 'localhost', port: '25565' });
  // @ts-expect-error text where a flag goes
  await invoke('set_skins_enabled', { enabled: 'yes' });
  // @ts-expect-error an account type that does not exist
  await invoke('add_account', { accountType: 'LEGACY' });
  // @ts-expect-error a partner server without its address
  await invoke('launch_game', { profileId: 'A', version: '1.21', javaPath: 'java', memory: 4096, partners: [{ name: 'x', port: 1 }] });
  // @ts-expect-error one of two names whose command needs an argument that is missing
  await invoke(either ? 'install_fabric' : 'install_forge', {});
  // @ts-expect-error a shell command's argument of the wrong type
  await invoke('plugin:updater|download_and_install', { rid: '1' });
  // @ts-expect-error the caller choosing the answer's type
  await invoke<string[]>('get_profiles');
  // @ts-expect-error a key the answer's record does not write
  void (await invoke('get_settings')).javaHome;
  // @ts-expect-error an answer of another type than the command's
  const count: number = await invoke('get_profiles');
  // @ts-expect-error a key left out when absent read as always there
  const retries: number = (await invoke('get_download_progress')).retrying;
  // @ts-expect-error a key the event's payload does not carry
  await listen('java-setup-progress', (e) => e.payload.progress);
  // @ts-expect-error an event the backend does not send
  await listen('java-progress', () => {});
  void [count, retries];
}

export async function refusedThroughEveryBridge(): Promise<void> {
  // @ts-expect-error the created bridge checks the same way
  await createBridge(transport).invoke('delete_profile', { profileId: 'A' });
  // @ts-expect-error and so does the fake one of the tests
  await new FakeBridge().invoke('kill_game', { force: true });
}

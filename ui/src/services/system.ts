// Backend operations of the Settings page that belong to no store: the machine's memory, the
// launcher's folders, the data reset, the Java test launch, the diagnostic report and the
// shell's open-file dialog.
import { invoke } from '@/bridge/bridge';

export function getTotalMemoryMb(): Promise<number> {
  return invoke<number>('get_total_memory_mb');
}

export interface LauncherFolders {
  install: string;
  config: string;
  game: string;
  java: string;
  logs: string;
}

/** The five folders of the Settings page, asked together; fails when any of them fails. */
export async function getLauncherFolders(): Promise<LauncherFolders> {
  const [install, config, game, java, logs] = await Promise.all(
    (['get_install_directory', 'get_config_directory', 'get_game_directory', 'get_java_directory', 'get_logs_directory'] as const).map((cmd) =>
      invoke<string>(cmd),
    ),
  );
  return { install, config, game, java, logs };
}

export function openFolder(path: string): Promise<void> {
  return invoke<null>('open_folder', { path }).then(() => undefined);
}

/** Empties the launcher folder and removes the game data folder: settings, profiles, accounts and all. */
export function clearDataDirectory(): Promise<void> {
  return invoke<null>('clear_data_directory').then(() => undefined);
}

export interface JavaTestResult {
  javaPath: string;
  success: boolean;
  exitCode: number | null;
  stdout: string;
  stderr: string;
  spawnError: string | null;
  usedCreateNoWindow: boolean;
}

export function testJavaLaunch(): Promise<JavaTestResult> {
  return invoke<JavaTestResult>('test_java_launch');
}

/** Sends the diagnostic report; answers its identifier. */
export function sendTestException(): Promise<string> {
  return invoke<string>('send_test_exception');
}

/** The shell's open-file dialog for one file; null when nothing was chosen. */
export function chooseFile(title: string): Promise<string | null> {
  return invoke<string | null>('plugin:dialog|open', { options: { title, multiple: false, directory: false } });
}

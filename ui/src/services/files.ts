// Files the page cannot reach itself: local bytes, remote bytes, and the open-file dialogs.
import { invoke } from '@/bridge/bridge';
import type { FileSetAside } from '@/bridge/commandMap.generated';
import { follow, type Subscription } from './events';

export interface FileFilter {
  name: string;
  extensions: string[];
}

/** The bytes at an address, fetched by the backend (for hosts the page may not read itself). */
export function fetchRemoteBytes(url: string): Promise<number[]> {
  return invoke('fetch_remote_bytes', { url });
}

export function readFileBytes(path: string): Promise<number[]> {
  return invoke('read_file_bytes', { path });
}

/** The native open-file dialog; null when the user chose nothing. */
export function showFileDialog(title: string, filters: FileFilter[]): Promise<string | null> {
  return invoke('show_file_dialog', { title, filters });
}

/**
 * The shell's open-file dialog; answers the chosen paths (one at most unless `multiple`), or null
 * when nothing was chosen.
 */
export async function pickFiles(title: string, { multiple = false, filters }: { multiple?: boolean; filters?: FileFilter[] } = {}): Promise<string[] | null> {
  const options = { title, multiple, directory: false, ...(filters ? { filters } : {}) };
  const chosen = await invoke('plugin:dialog|open', { options });
  if (chosen == null) return null;
  const paths = Array.isArray(chosen) ? chosen : [chosen];
  return multiple ? paths : paths.slice(0, 1);
}

/** Each launcher file kept aside because it could not be read, once, also those from before the call. */
export function onFileSetAside(handler: (notice: FileSetAside) => void): Subscription {
  return follow('launcher-file-set-aside', handler, 'Failed to follow the files set aside:');
}

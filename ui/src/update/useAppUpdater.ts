import { useCallback, useEffect, useState } from 'react';

export type UpdateStatus =
  | 'idle'
  | 'checking'
  | 'available'
  | 'downloading'
  | 'installing'
  | 'restarting'
  | 'up-to-date'
  | 'error';

export interface UpdateProgress {
  status: UpdateStatus;
  progress?: number;
  version?: string;
  currentVersion?: string;
  error?: string;
}

export interface AppUpdater {
  updateProgress: UpdateProgress;
  updateChecked: boolean;
  isBlocking: boolean;
  checkForUpdates(): Promise<boolean>;
  skipUpdate(): void;
}

/**
 * The update check that stands in front of everything at start. The check itself (feed,
 * download, install) is not built yet: the hook passes straight from "checking" to "up-to-date".
 */
export function useAppUpdater(): AppUpdater {
  const [updateProgress, setProgress] = useState<UpdateProgress>({ status: 'checking' });
  const [isBlocking, setBlocking] = useState(true);
  const [updateChecked, setChecked] = useState(false);

  const skipUpdate = useCallback(() => {
    setProgress({ status: 'up-to-date' });
    setBlocking(false);
    setChecked(true);
  }, []);

  const checkForUpdates = useCallback(async () => {
    skipUpdate();
    return false;
  }, [skipUpdate]);

  useEffect(() => {
    void checkForUpdates();
  }, [checkForUpdates]);

  return { updateProgress, updateChecked, isBlocking, checkForUpdates, skipUpdate };
}

import { useState } from 'react';
import { usePaintedEffect } from '@/lib/idle';
import { getHardwareMetadata } from '@/services/system';

export const LOW_MEMORY_MB = 1536;
export const LOW_DISK_GB = 10;

export interface Resources {
  lowMemory: boolean;
  lowDisk: boolean;
}

/** Asked once each time the page shows; a failure or a value not yet known warns of nothing. */
export function useResources(): Resources {
  const [found, setFound] = useState<Resources>({ lowMemory: false, lowDisk: false });
  usePaintedEffect(() => {
    let alive = true;
    getHardwareMetadata().then(
      (hw) => {
        if (!alive || !hw) return;
        setFound({
          lowMemory: hw.ramAvailableMb != null && hw.ramAvailableMb < LOW_MEMORY_MB,
          lowDisk: hw.diskAvailableGb != null && hw.diskAvailableGb < LOW_DISK_GB,
        });
      },
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);
  return found;
}

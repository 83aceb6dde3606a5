// The partner list of the maker's API, loaded once while the interface runs and shared by every
// page that asks for it. A load that failed is not kept: the next page that asks loads again.
import { useEffect, useState } from 'react';
import type { Partner } from '@/launch/partners';
import { config } from '@/lib/config';
import { failureText } from '@/lib/failure';
import { logger } from '@/lib/logger';
import { fetchApi } from '@/services/telemetry';

export const PARTNERS_PATH = '/api/partners';

export interface HomeDataResult {
  partners: Partner[];
  /** The failure of the load. */
  error: string | null;
}

let load: Promise<HomeDataResult> | undefined;
let result: HomeDataResult | undefined;

async function loadHomeData(): Promise<HomeDataResult> {
  try {
    const answer = await fetchApi(`${config.apiBase}${PARTNERS_PATH}`);
    const data = answer && typeof answer === 'object' ? (answer as { data?: unknown }).data : undefined;
    if (Array.isArray(data) && data.length > 0) {
      logger.debug(`Loaded ${data.length} partner servers from API`);
      return { partners: data as Partner[], error: null };
    }
    logger.debug('No partner server data available (offline or API error)');
    return { partners: [], error: null };
  } catch (e) {
    const message = failureText(e);
    logger.error(`Failed to fetch home data: ${message}`);
    return { partners: [], error: message };
  }
}

/** For tests: the next page to ask loads again. */
export function resetHomeData(): void {
  load = undefined;
  result = undefined;
}

export interface HomeData {
  partners: Partner[];
  isLoading: boolean;
  /** Why the list could not be fetched on this visit; the next visit fetches it again. */
  error: string | null;
}

export function useHomeData(): HomeData {
  const [state, setState] = useState<HomeData>(() =>
    result ? { partners: result.partners, isLoading: false, error: null } : { partners: [], isLoading: true, error: null },
  );
  useEffect(() => {
    if (result) return;
    load ??= loadHomeData().then((r) => {
      if (r.error) load = undefined;
      else result = r;
      return r;
    });
    let alive = true;
    void load.then((r) => {
      if (alive) setState({ partners: r.partners, isLoading: false, error: r.error });
    });
    return () => {
      alive = false;
    };
  }, []);
  return state;
}

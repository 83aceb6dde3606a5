// The code of the pages, each fetched on its own, and the means to fetch it ahead of the click.
import { lazy, type ComponentType } from 'react';

/**
 * A page loaded on demand that can be fetched ahead with `preload`. Once its code is there it
 * renders at once: React takes any thenable, and one that answers immediately does not suspend.
 */
export function aheadOfTime<C extends ComponentType<any>>(load: () => Promise<{ default: C }>) {
  type Module = { default: C };
  let loaded: Module | undefined;
  let loading: Promise<Module> | undefined;
  const preload = () =>
    (loading ??= load().then(
      (m) => (loaded = m),
      (e: unknown) => {
        loading = undefined;
        throw e;
      },
    ));
  const Page = lazy(() => {
    const ready = loaded;
    return ready ? ({ then: (resolve: (m: Module) => void) => resolve(ready) } as Promise<Module>) : preload();
  });
  return { Page, preload };
}

// The first page: the entry page preloads its code, and it is asked for as soon as the script runs.
const home = aheadOfTime(() => import('@/pages/Home'));
void home.preload().catch(() => {});
export const Home = home.Page;

// The other pages are fetched while the player looks at the first one, so that a click on the
// top bar finds their code there.
const later = {
  accounts: aheadOfTime(() => import('@/pages/Accounts')),
  profiles: aheadOfTime(() => import('@/pages/Profiles')),
  partners: aheadOfTime(() => import('@/pages/Partners')),
  settings: aheadOfTime(() => import('@/pages/Settings')),
};
export const Accounts = later.accounts.Page;
export const Profiles = later.profiles.Page;
export const Partners = later.partners.Page;
export const Settings = later.settings.Page;

/** Fetches the code of every page; a page that fails to come is fetched again on its visit. */
export function preloadPages(): Promise<unknown> {
  return Promise.allSettled([home, ...Object.values(later)].map((p) => p.preload()));
}

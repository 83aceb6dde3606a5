import { lazy, type ComponentType } from 'react';
import { replace, type RouteObject } from 'react-router';
import { AppLayout } from './AppLayout';
import { PageError } from './PageError';

/**
 * A page loaded on demand that can be fetched ahead with `preload`. Once its code is there it
 * renders at once: React takes any thenable, and one that answers immediately does not suspend.
 */
export function aheadOfTime<C extends ComponentType<any>>(load: () => Promise<{ default: C }>) {
  type Module = { default: C };
  let loaded: Module | undefined;
  let loading: Promise<Module> | undefined;
  const preload = () => (loading ??= load().then((m) => (loaded = m)));
  const Page = lazy(() => {
    const ready = loaded;
    return ready ? ({ then: (resolve: (m: Module) => void) => resolve(ready) } as Promise<Module>) : preload();
  });
  return { Page, preload };
}

// The first page: the entry page preloads its code, and it is asked for as soon as the script runs.
const home = aheadOfTime(() => import('@/pages/Home'));
void home.preload().catch(() => {});
const Home = home.Page;

const Accounts = lazy(() => import('@/pages/Accounts'));
const Profiles = lazy(() => import('@/pages/Profiles'));
const Partners = lazy(() => import('@/pages/Partners'));
const Settings = lazy(() => import('@/pages/Settings'));

export const routes: RouteObject[] = [
  {
    path: '/',
    element: <AppLayout />,
    children: [
      {
        errorElement: <PageError />,
        children: [
          { index: true, element: <Home /> },
          { path: 'accounts', element: <Accounts /> },
          { path: 'profiles', element: <Profiles /> },
          { path: 'partners', element: <Partners /> },
          { path: 'settings', element: <Settings /> },
          // A path that names no page (the asset server answers every path with the entry page)
          // goes to Home before anything renders, replacing itself, so that the address, the bar
          // and the page always agree.
          { path: '*', loader: () => replace('/') },
        ],
      },
    ],
  },
];

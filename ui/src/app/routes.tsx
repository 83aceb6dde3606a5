import { replace, type RouteObject } from 'react-router';
import { AppLayout } from './AppLayout';
import { Accounts, Home, Partners, Profiles, Settings } from './pageCode';
import { PageError } from './PageError';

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

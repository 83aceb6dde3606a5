import { replace, type RouteObject } from 'react-router';
import { AppLayout } from './AppLayout';
import { Accounts, Home, Partners, Profiles, Settings } from './pageCode';
import { PageError } from './PageError';
import { FirstPicture } from './startCover';

export const routes: RouteObject[] = [
  {
    path: '/',
    element: <AppLayout />,
    children: [
      {
        errorElement: (
          <FirstPicture>
            <PageError />
          </FirstPicture>
        ),
        children: [
          { index: true, element: <Home /> },
          {
            path: 'accounts',
            element: (
              <FirstPicture>
                <Accounts />
              </FirstPicture>
            ),
          },
          {
            path: 'profiles',
            element: (
              <FirstPicture>
                <Profiles />
              </FirstPicture>
            ),
          },
          {
            path: 'partners',
            element: (
              <FirstPicture>
                <Partners />
              </FirstPicture>
            ),
          },
          {
            path: 'settings',
            element: (
              <FirstPicture>
                <Settings />
              </FirstPicture>
            ),
          },
          // A path that names no page (the asset server answers every path with the entry page)
          // goes to Home before anything renders, replacing itself, so that the address, the bar
          // and the page always agree.
          { path: '*', loader: () => replace('/') },
        ],
      },
    ],
  },
];

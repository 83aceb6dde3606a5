import { AnimatePresence } from 'motion/react';
import { Suspense, useCallback, useEffect, useState } from 'react';
import { createBrowserRouter, RouterProvider } from 'react-router';
import { AccountManager } from '@/accounts/AccountManager';
import { DiscordPresenceSync } from '@/discord/DiscordPresenceSync';
import { useProfileStore } from '@/stores/profileStore';
import { useSettingsStore } from '@/stores/settingsStore';
import { javaStartIsQuiet, readJavaStartAhead } from '@/setup/useJavaSetup';
import { UpdateOverlay } from '@/update/UpdateOverlay';
import { useAppUpdater } from '@/update/useAppUpdater';
import { aheadOfTime } from './pageCode';
import { routes } from './routes';
import { useStartCover } from './startCover';
import { useHudSync } from './useHudSync';

// Shown at every start once the update check is over: its code is fetched during the check.
const javaSetup = aheadOfTime(() => import('@/setup/JavaSetupOverlay'));
void javaSetup.preload().catch(() => {});
const JavaSetupOverlay = javaSetup.Page;

const CHECKING = { status: 'checking' } as const;

let router: ReturnType<typeof createBrowserRouter> | undefined;

/** Made on first use so that tests can mount the application more than once. */
function appRouter() {
  return (router ??= createBrowserRouter(routes));
}

export function resetRouter(): void {
  router = undefined;
}

export function App() {
  const { updateProgress, updateChecked, isBlocking, skipUpdate } = useAppUpdater();
  const [javaSetupDone, setJavaSetupDone] = useState(false);
  // A set-up that ends by itself runs beneath the update screen while the check runs, and the
  // first page is made there too: the screen then goes over a page that is drawn.
  const [javaQuiet, setJavaQuiet] = useState(false);
  useHudSync();
  // Home shows the player's profiles and account the moment the start's checks are over: asked
  // now, beside them, with what the Java check reads.
  useEffect(() => {
    readJavaStartAhead();
    void AccountManager.getInstance()
      .initialize()
      .catch(() => {});
    const profiles = useProfileStore.getState();
    if (profiles.profiles.length > 0 || profiles.isLoading) return;
    void profiles.fetchProfiles();
    void profiles.fetchSelectedProfile();
  }, []);
  useEffect(() => {
    let alive = true;
    void javaStartIsQuiet().then((quiet) => alive && quiet && setJavaQuiet(true));
    return () => {
      alive = false;
    };
  }, []);

  const onJavaSetupComplete = useCallback((javaPath?: string) => {
    const s = useSettingsStore.getState();
    if (javaPath) s.setBundledJavaPath(javaPath);
    // The layout that follows checks the runtimes and detects Java once, with this path known.
    setJavaSetupDone(true);
  }, []);

  // The update screen stands in front until the check is over, then, as it looks while it
  // checks, until the first page is drawn beneath it; then it fades out over that page.
  const updating = isBlocking || !updateChecked;
  const covering = useStartCover();
  let screen;
  if (updating && !javaQuiet) {
    screen = null;
  } else if (!javaSetupDone) {
    screen = (
      <Suspense fallback={<UpdateOverlay updateProgress={{ status: 'checking' }} />}>
        <JavaSetupOverlay onComplete={onJavaSetupComplete} />
      </Suspense>
    );
  } else {
    screen = <RouterProvider router={appRouter()} />;
  }

  return (
    <>
      <DiscordPresenceSync />
      <AnimatePresence>
        {(updating || covering) && <UpdateOverlay key="update" updateProgress={updating ? updateProgress : CHECKING} onSkip={skipUpdate} />}
      </AnimatePresence>
      {screen}
    </>
  );
}

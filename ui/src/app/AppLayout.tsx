import { Suspense, useEffect, useLayoutEffect, useRef } from 'react';
import { Outlet, useLocation } from 'react-router';
import { LogViewer } from '@/console/LogViewer';
import { useTranslation } from '@/i18n/I18nProvider';
import { onFileSetAside } from '@/services/files';
import { useLogStore } from '@/console/logStore';
import { Footer } from '@/shell/Footer';
import { TopBar } from '@/shell/TopBar';
import { useGameStore } from '@/stores/gameStore';
import { useProfileStore } from '@/stores/profileStore';
import { useSettingsStore } from '@/stores/settingsStore';
import { useVersionStore } from '@/stores/versionStore';
import { useToast } from '@/toast/ToastProvider';
import { PageSpinner } from './PageSpinner';
import { ParallaxBackground } from './ParallaxBackground';
import { whenIdle } from '@/lib/idle';
import { preloadPages } from './pageCode';

export const GAME_POLL_MS = 5000;
// A notice that names two paths stays long enough to be read.
export const SET_ASIDE_NOTICE_MS = 20_000;

/** The launcher's own Java runtimes, checked one after another while each check succeeds. */
export async function checkJavaRuntimes(): Promise<void> {
  const s = useSettingsStore.getState();
  try {
    await s.checkBundledJava();
    await s.checkBundledJava8();
    await s.checkBundledNeoForgeJdk();
    await s.checkBundledNeoForgeJdk21();
  } catch {
    // The failing check has said why; the list below still gets what was found.
  }
  await useSettingsStore.getState().detectJava();
}

export function AppLayout() {
  const isVisible = useLogStore((s) => s.isVisible);
  const selectedId = useProfileStore((s) => s.selectedProfile?.id);
  const isGameRunning = useGameStore((s) => s.isGameRunning);
  const autoOpen = useSettingsStore((s) => !!s.settings?.autoOpenConsole);
  const { pathname } = useLocation();
  const pageArea = useRef<HTMLElement>(null);
  const { showToast } = useToast();
  const { t } = useTranslation();
  const live = useRef({ showToast, t });
  live.current = { showToast, t };

  // A file that could not be read made its accounts, profiles or settings vanish: say where
  // the old copy is, once the pages are there to be read (those from the start come too).
  useEffect(
    () => onFileSetAside(({ file, aside }) => live.current.showToast(live.current.t('common.fileSetAside', { file, aside }), 'warning', SET_ASIDE_NOTICE_MS)),
    [],
  );

  // The page area scrolls for every page: a page opens at its top, not where the last one was.
  // Only a scrolled area is set back: setting it lays the new page out inside its commit.
  const scrolled = useRef(false);
  useLayoutEffect(() => {
    if (!pageArea.current || !scrolled.current) return;
    pageArea.current.scrollTop = 0;
    scrolled.current = false;
  }, [pathname]);

  useEffect(() => {
    const profiles = useProfileStore.getState();
    if (profiles.profiles.length === 0 && !profiles.isLoading) {
      void profiles.fetchProfiles();
      void profiles.fetchSelectedProfile();
    }
    const versions = useVersionStore.getState();
    if (!versions.manifest) {
      void versions.fetchManifest();
      void versions.fetchInstalledVersions();
    }
    const settings = useSettingsStore.getState();
    if (!settings.settings) {
      void settings.fetchSettings();
      void checkJavaRuntimes();
    }
    const game = useGameStore.getState();
    void game.checkGameRunning();
    const stopProgress = versions.setupProgressListener();
    const timer = setInterval(() => void useGameStore.getState().checkGameRunning(), GAME_POLL_MS);
    return () => {
      stopProgress();
      clearInterval(timer);
    };
  }, []);

  // The other pages' code and the monospace face of their paths, once the first page is drawn.
  useEffect(
    () =>
      whenIdle(() => {
        void preloadPages();
        void document.fonts?.load('1em "JetBrains Mono Variable"').catch(() => {});
      }),
    [],
  );

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey && e.key === 'l') {
        e.preventDefault();
        useLogStore.getState().toggleVisibility();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  useEffect(() => {
    if (isGameRunning && autoOpen) useLogStore.getState().show();
  }, [isGameRunning, autoOpen]);

  return (
    <div className="relative flex h-screen flex-col overflow-hidden bg-cv-dark-900">
      <ParallaxBackground src="/Banner1.png" srcSet="/Banner1-1440.png 1440w, /Banner1.png 2880w" intensity={10} />
      <TopBar />
      <main
        ref={pageArea}
        onScroll={(e) => (scrolled.current = e.currentTarget.scrollTop > 0)}
        data-testid="page-area"
        className="relative z-10 min-h-0 flex-1 overflow-y-auto"
      >
        <Suspense fallback={<PageSpinner />}>
          <Outlet />
        </Suspense>
      </main>
      <Footer />
      <LogViewer isVisible={isVisible} profileId={selectedId} isGameRunning={isGameRunning} />
    </div>
  );
}

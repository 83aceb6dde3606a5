import { AnimatePresence, motion } from 'motion/react';
import { lazy, Suspense, useCallback, useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { AccountManager } from '@/accounts/AccountManager';
import ErrorDisplay from '@/errors/ErrorDisplay';
import { LaunchAnimation } from '@/home/LaunchAnimation';
import { CrashDialog } from '@/home/CrashDialog';
import { HomeSkinViewer } from '@/home/HomeSkinViewer';
import { useHomeData } from '@/home/homeData';
import { LowResourcesDialog } from '@/home/LowResourcesDialog';
import { OnboardingPrompt } from '@/home/OnboardingPrompt';
import { PartnerPanel } from '@/home/PartnerPanel';
import { newPingCache, usePartnerPings } from '@/partners/pings';
import { NoProfileCard, ProfileCard } from '@/home/ProfileCard';
import { useLaunchAccount } from '@/home/useLaunchAccount';
import { useOnboarding } from '@/home/useOnboarding';
import { useResources } from '@/home/useResources';
import { useTranslation } from '@/i18n/I18nProvider';
import { joinTarget, type JoinTarget, type Partner } from '@/launch/partners';
import { usePlayError } from '@/launch/playError';
import { RESOURCE_WARNING_KEY, runPlaySequence, type PlayRequest } from '@/launch/playSequence';
import { Analytics } from '@/analytics/Analytics';
import { failureText } from '@/lib/failure';
import { openGameLogsFolder } from '@/services/logs';
import { firstPageDrawn } from '@/app/startCover';
import { useGameStore } from '@/stores/gameStore';
import { useProfileStore } from '@/stores/profileStore';
import { useSettingsStore } from '@/stores/settingsStore';

// The skins dialog is loaded when it is first opened.
const TextureManager = lazy(() => import('@/skins/TextureManager'));

export const STOP_GUARD_MS = 30_000;

// The Home page's own ping cache, kept until the interface restarts.
const pingCache = newPingCache();

export default function Home() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const selected = useProfileStore((s) => s.selectedProfile);
  const gameError = useGameStore((s) => s.error);
  const crashInfo = useGameStore((s) => s.crashInfo);
  const gameRunning = useGameStore((s) => s.isGameRunning);
  const hide3d = useSettingsStore((s) => !!s.settings?.hide3dViewer);
  const [skinsOpen, setSkinsOpen] = useState(false);
  const { partners } = useHomeData();
  const pingOf = usePartnerPings(partners, pingCache);
  const resources = useResources();
  const [prompt, setPrompt] = useOnboarding();
  const account = useLaunchAccount(selected);

  const pageError = usePlayError((s) => s.error);
  const [animating, setAnimating] = useState(false);
  const [lastLaunch, setLastLaunch] = useState<number | null>(null);
  const [guarded, setGuarded] = useState(false);
  const [lowDialog, setLowDialog] = useState<{ server: JoinTarget | null } | null>(null);
  // Where the player goes on after a dialog that no control opened: Play (or Stop).
  const playRef = useRef<HTMLButtonElement>(null);

  useEffect(() => useGameStore.getState().startPolling(), []);
  // With the player's profile and account Home is drawn whole: the start's screen gives way.
  const whole = !!selected && !!account;
  useEffect(() => {
    if (whole) firstPageDrawn();
  }, [whole]);

  // The stop guard ends on its own, so the button shows enabled again without another render.
  useEffect(() => {
    if (lastLaunch == null) return;
    const left = lastLaunch + STOP_GUARD_MS - Date.now();
    setGuarded(left > 0);
    if (left <= 0) return;
    const timer = setTimeout(() => setGuarded(false), left);
    return () => clearTimeout(timer);
  }, [lastLaunch]);

  // The sequence reads what the page holds at the moment it runs.
  const live = useRef({ partners, resources, t });
  live.current = { partners, resources, t };

  const play = useCallback(async (req: Omit<PlayRequest, 'profile'>) => {
    const { partners: known, resources: res, t: tr } = live.current;
    await runPlaySequence(
      { ...req, profile: useProfileStore.getState().selectedProfile },
      {
        t: tr,
        accounts: AccountManager.getInstance(),
        partners: known,
        lowResources: res.lowMemory || res.lowDisk,
        openLowResources: (server) => setLowDialog({ server }),
        clearError: () => usePlayError.getState().clear(),
        showError: (text, cause, kind) => usePlayError.getState().show(text, cause, kind),
        onLaunchSent: () => {
          setAnimating(true);
          setLastLaunch(Date.now());
        },
      },
    );
  }, []);

  const stop = useCallback(async () => {
    if (lastLaunch != null && Date.now() - lastLaunch < STOP_GUARD_MS) return;
    try {
      await useGameStore.getState().killGame();
    } catch (e) {
      usePlayError.getState().show(live.current.t('launch.stopFailed', { error: failureText(e) }));
    }
  }, [lastLaunch]);

  const onPress = useCallback(() => {
    if (useGameStore.getState().isGameRunning) void stop();
    else void play({});
  }, [play, stop]);

  const onJoin = useCallback(
    (p: Partner) => {
      Analytics.track('partner_click', { partnerId: String(p.id), partnerName: p.name, context: 'launcher_home' });
      void play({ server: joinTarget(p) });
    },
    [play],
  );

  const onLaunchAnyway = (dontShowAgain: boolean) => {
    if (dontShowAgain) {
      try {
        localStorage.setItem(RESOURCE_WARNING_KEY, 'true');
      } catch {
        // The warning then shows again next time.
      }
    }
    const server = lowDialog?.server ?? null;
    setLowDialog(null);
    void play({ server, skipResourceCheck: true });
  };

  const error = pageError ?? gameError;
  // The error display stands below the card: in a low window a new error would start out of view.
  const errorBox = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (error) errorBox.current?.scrollIntoView?.({ block: 'nearest', behavior: 'smooth' });
  }, [error]);
  // A game that dies during the launch animation ends it: the crash dialog is what matters now.
  useEffect(() => {
    if (crashInfo) setAnimating(false);
  }, [crashInfo]);
  const openProfiles = () => void navigate('/profiles');

  return (
    <div data-testid="page-home" className="mx-auto mt-[clamp(1.5rem,8vh,7rem)] w-full max-w-[72rem] px-6 pb-8">
      <div className="grid grid-cols-1 gap-6 lg:grid-cols-3">
        <div className="min-h-[480px] lg:col-span-2">
          {selected ? (
            <ProfileCard
              profile={selected}
              account={account}
              resources={resources}
              guarded={guarded}
              onPress={onPress}
              playRef={playRef}
              onCreateProfile={openProfiles}
              onOpenSkins={account ? () => setSkinsOpen(true) : undefined}
              viewer={!hide3d && <HomeSkinViewer account={account} profileId={selected.id} gameRunning={gameRunning} />}
            />
          ) : (
            <NoProfileCard onCreate={openProfiles} />
          )}
        </div>
        {partners.length > 0 && (
          <div className="hidden lg:block">
            <PartnerPanel partners={partners} pingOf={pingOf} onJoin={onJoin} />
          </div>
        )}
      </div>

      <AnimatePresence>
        {error && (
          <motion.div key="error" ref={errorBox} className="mt-6" initial={{ opacity: 0, y: 8 }} animate={{ opacity: 1, y: 0 }} exit={{ opacity: 0 }}>
            <ErrorDisplay
              error={error}
              onRetry={() => {
                usePlayError.getState().clear();
                if (useProfileStore.getState().selectedProfile) void play({});
              }}
              onDismiss={() => usePlayError.getState().clear()}
            />
          </motion.div>
        )}
      </AnimatePresence>

      <LowResourcesDialog
        open={!!lowDialog}
        lowMemory={resources.lowMemory}
        lowDisk={resources.lowDisk}
        onCancel={() => setLowDialog(null)}
        onLaunch={onLaunchAnyway}
      />
      <CrashDialog
        crash={crashInfo}
        onClose={() => useGameStore.getState().dismissCrash()}
        returnFocus={() => playRef.current?.focus()}
        onOpenLogs={() => void openGameLogsFolder(useProfileStore.getState().selectedProfile?.id ?? null).catch(() => {})}
      />
      {prompt && (
        <OnboardingPrompt
          kind={prompt}
          onGo={() => {
            setPrompt(null);
            void navigate(prompt === 'account' ? '/accounts' : '/profiles');
          }}
        />
      )}
      {skinsOpen && account && (
        <Suspense fallback={null}>
          <TextureManager
            username={account.profile.username}
            accountId={account.id}
            mojangSkinUrl={account.profile.skinUrl}
            isOpen={skinsOpen}
            onClose={() => setSkinsOpen(false)}
          />
        </Suspense>
      )}
      <LaunchAnimation isVisible={animating} onComplete={() => setAnimating(false)} />
    </div>
  );
}

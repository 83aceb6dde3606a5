import { Box, Cpu, FolderPlus, Layers, Shirt, SquareTerminal, User } from 'lucide-react';
import type { ReactNode, Ref } from 'react';
import type { Account } from '@/accounts/AccountManager';
import { Button } from '@/components/ui/button';
import { useLogStore } from '@/console/logStore';
import { useTranslation } from '@/i18n/I18nProvider';
import { LOADERS, loaderOf, NO_LOADER, storedLoader } from '@/lib/loaders';
import { cn } from '@/lib/utils';
import { requiredJavaMajor } from '@/lib/versions';
import { useGameStore } from '@/stores/gameStore';
import { useProfileStore } from '@/stores/profileStore';
import { useVersionStore } from '@/stores/versionStore';
import type { Profile } from '@/bridge/commandMap.generated';
import { DownloadPanel } from './DownloadPanel';
import { PlayButton, type PlayFace } from './PlayButton';
import { ProfileChooser } from './ProfileChooser';
import type { Resources } from './useResources';
import { useWithin } from './useRunningTime';

export const STARTING_LINE_S = 60;

function capitalised(s: string): string {
  return s.charAt(0).toUpperCase() + s.slice(1);
}

function Chip({ className, children }: { className?: string; children: ReactNode }) {
  return <span className={cn('inline-flex items-center gap-1 rounded-md px-2 py-0.5 text-xs font-medium', className)}>{children}</span>;
}

const topButton = 'flex h-8 items-center gap-1.5 rounded-lg border border-white/10 bg-black/50 px-3 text-xs font-medium backdrop-blur hover:bg-black/70';

export function NoProfileCard({ onCreate }: { onCreate(): void }) {
  const { t } = useTranslation();
  return (
    <div
      data-testid="no-profile-card"
      className="flex h-full min-h-[480px] flex-col items-center justify-center rounded-2xl border-2 border-dashed bg-cv-dark-800/60 p-8 text-center"
    >
      <FolderPlus className="size-12 text-muted-foreground" />
      <h2 className="mt-4 text-xl font-bold">{t('home.noProfileSelected')}</h2>
      <p className="mt-1 text-sm text-muted-foreground">{t('home.selectProfileToPlay')}</p>
      <Button className="btn-primary-action mt-6" onClick={onCreate}>
        {t('home.createProfile')}
      </Button>
    </div>
  );
}

export interface ProfileCardProps {
  profile: Profile;
  account: Account | null;
  resources: Resources;
  /** A stop is refused while the last launch from this page is recent. */
  guarded: boolean;
  onPress(): void;
  /** The Play button, for the page to give the focus back to. */
  playRef?: Ref<HTMLButtonElement>;
  onCreateProfile(): void;
  onOpenSkins?(): void;
  /** The 3D skin viewer, drawn behind the card's contents. */
  viewer?: ReactNode;
}

export function ProfileCard({ profile, account, resources, guarded, onPress, playRef, onCreateProfile, onOpenSkins, viewer }: ProfileCardProps) {
  const { t } = useTranslation();
  const profiles = useProfileStore((s) => s.profiles);
  const installed = useVersionStore((s) => s.installedVersions.some((v) => v.id === profile.version));
  const isDownloading = useVersionStore((s) => s.isDownloading);
  const progress = useVersionStore((s) => s.downloadProgress);
  const isRunning = useGameStore((s) => s.isGameRunning);
  const isLaunching = useGameStore((s) => s.isLaunching);
  const startTime = useGameStore((s) => s.gameStartTime);
  const starting = useWithin(isRunning, startTime, STARTING_LINE_S);

  let face: PlayFace;
  if (isRunning) face = { kind: 'running', start: startTime, guarded };
  else if (isLaunching) face = { kind: 'launching' };
  else if (isDownloading) face = { kind: 'downloading', percentage: progress?.percentage ?? 0 };
  else if (!installed) face = { kind: 'download' };
  else face = { kind: 'play' };

  const loader = storedLoader(profile.modLoader);
  const online = account?.type === 'MICROSOFT';

  return (
    <div
      data-testid="profile-card"
      className="relative flex h-full min-h-[480px] flex-col overflow-hidden rounded-2xl border bg-cv-dark-800 bg-[url('/3dbackground.png')] bg-cover bg-center"
    >
      <div className="absolute inset-0 bg-black/60" />
      <div className="absolute inset-x-0 top-0 h-40 bg-gradient-to-b from-black/90 to-transparent" />
      <div className="absolute inset-x-0 bottom-0 h-44 bg-gradient-to-t from-black/90 to-transparent" />
      <div className="absolute inset-y-0 left-0 w-20 bg-gradient-to-r from-black/70 to-transparent" />
      <div className="absolute inset-y-0 right-0 w-20 bg-gradient-to-l from-black/70 to-transparent" />
      {viewer}

      <div className="pointer-events-none relative z-10 flex items-start justify-between gap-4 p-5">
        <div className="pointer-events-auto min-w-0">
          <div className="flex items-center gap-2">
            <User className="size-4 text-muted-foreground" />
            <span data-testid="home-player" className="truncate text-sm font-medium">
              {account?.profile.username ?? t('home.unknownPlayer')}
            </span>
            <span
              className={cn(
                'rounded px-1.5 py-0.5 text-[0.65rem] font-semibold uppercase',
                online ? 'bg-green-500/20 text-green-400' : 'bg-zinc-800 text-zinc-400',
              )}
            >
              {online ? t('home.online') : t('home.offline')}
            </span>
          </div>
          <h2 data-testid="home-profile-name" className="mt-1 truncate text-3xl font-bold drop-shadow">
            {profile.name}
          </h2>
          <div className="mt-2 flex flex-wrap gap-1.5">
            <Chip className="bg-cv-orange/20 text-cv-orange">{profile.version}</Chip>
            <Chip className={(loaderOf(loader) ?? LOADERS[NO_LOADER]).look}>
              {loader === NO_LOADER ? <Box className="size-3" /> : <Layers className="size-3" />}
              {capitalised(loader)}
            </Chip>
            <Chip className="bg-cv-yellow/15 text-cv-yellow">{t('home.javaChip', { version: requiredJavaMajor(profile.version) })}</Chip>
            <Chip className="bg-white/10 text-foreground">
              <Cpu className="size-3" />
              {(profile.memory / 1024).toFixed(1)} GB
            </Chip>
          </div>
        </div>
        <div className="pointer-events-auto flex shrink-0 gap-2">
          <button type="button" className={topButton} onClick={() => useLogStore.getState().toggleVisibility()}>
            <SquareTerminal className="size-3.5" />
            {t('home.console')}
          </button>
          <button type="button" className={topButton} onClick={onOpenSkins} disabled={!onOpenSkins}>
            <Shirt className="size-3.5" />
            {t('home.skins')}
          </button>
          <ProfileChooser
            profiles={profiles}
            selectedId={profile.id}
            onSelect={(id) => void useProfileStore.getState().selectProfile(id)}
            onCreate={onCreateProfile}
            triggerClassName={topButton}
          />
        </div>
      </div>

      <div className="pointer-events-none relative z-10 mt-auto flex flex-col items-center gap-3 p-6">
        {!isRunning && (resources.lowMemory || resources.lowDisk) && (
          <div className="flex flex-wrap justify-center gap-2">
            {resources.lowMemory && <Chip className="border border-amber-500/30 bg-amber-500/15 text-amber-300">{t('home.lowRam')}</Chip>}
            {resources.lowDisk && <Chip className="border border-red-500/30 bg-red-500/15 text-red-300">{t('home.lowDisk')}</Chip>}
          </div>
        )}
        <div className="pointer-events-auto">
          <PlayButton ref={playRef} face={face} onPress={onPress} />
        </div>
        {starting && (
          <p data-testid="starting-line" className="text-center text-sm text-muted-foreground">
            {t('home.starting')}
          </p>
        )}
        {isDownloading && progress && <DownloadPanel progress={progress} />}
      </div>
    </div>
  );
}

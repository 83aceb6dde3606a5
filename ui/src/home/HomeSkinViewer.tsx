import { useEffect, useRef, useState } from 'react';
import { ACCOUNT_CHANGED, type Account } from '@/accounts/AccountManager';
import { whenIdle } from '@/lib/idle';
import { logger } from '@/lib/logger';
import { releaseViewer } from '@/skins/keptViewers';
import { SkinViewer3D } from '@/skins/SkinViewer3D';
import { warmWebGL } from '@/skins/warmWebGL';
import { hasWebGL } from '@/skins/webgl';
import { activeSlot, getTextures, textureImageUrl, type TextureList } from '@/skins/textures';

export const PROFILE_CHANGE_DELAY_MS = 250;
export const GAME_STOP_DELAY_MS = 300;
const HOME_VIEW = { zoom: 0.7, fov: 45, playerOffsetY: -6, target: [0, -3, 0] as const, minWidth: 160, minHeight: 240 };
// Home's viewer stays made between visits; it is given up while the game runs.
const KEPT_AS = 'home';

/** The skin and cape addresses of an account, best first: its custom textures, then its own. */
export function skinSources(account: Account | null, list: TextureList | null) {
  const name = account?.profile.username ?? '';
  const skin = activeSlot(list, 'skin');
  const cape = activeSlot(list, 'cape');
  return {
    skins: [skin && textureImageUrl(list, name, 'skin', skin.slot), account?.profile.activeSkinUrl, account?.profile.skinUrl],
    capes: [cape && textureImageUrl(list, name, 'cape', cape.slot), account?.profile.capeUrl],
  };
}

export interface HomeSkinViewerProps {
  account: Account | null;
  profileId: string;
  gameRunning: boolean;
}

/**
 * The player's model over the profile card. It is made again a little after the profile changes
 * and after the game stops, is gone while the game runs, and follows changes of the accounts.
 */
export function HomeSkinViewer({ account, profileId, gameRunning }: HomeSkinViewerProps) {
  const [shown, setShown] = useState(false);
  const [made, setMade] = useState(0);
  // Which model has drawn its first picture (or given up); the spinner shows until then.
  const [readyKey, setReadyKey] = useState<string | null>(null);
  const [list, setList] = useState<{ for: string; list: TextureList | null } | null>(null);
  const username = account?.profile.username;

  // The first showing comes once the page is on the screen; later ones wait a little for the card to settle.
  const first = useRef(true);
  const wasRunning = useRef(gameRunning);
  useEffect(() => {
    const afterStop = wasRunning.current && !gameRunning;
    wasRunning.current = gameRunning;
    setShown(false);
    if (gameRunning) return;
    const show = () => {
      setShown(true);
      setMade((n) => n + 1);
    };
    if (first.current) {
      first.current = false;
      // Making the model holds the window thread a while: the page is drawn first, the GPU side
      // of WebGL is started in a worker, and the check for WebGL (a context made and given back)
      // is a task of its own.
      let cancel = () => {};
      let alive = true;
      void warmWebGL().then(() => {
        if (!alive) return;
        cancel = whenIdle(() => {
          hasWebGL();
          cancel = whenIdle(show);
        });
      });
      return () => {
        alive = false;
        cancel();
      };
    }
    const timer = setTimeout(show, afterStop ? GAME_STOP_DELAY_MS : PROFILE_CHANGE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [profileId, gameRunning]);

  // Once the model is gone for the game, so is its WebGL context.
  useEffect(() => {
    if (!shown && gameRunning) releaseViewer(KEPT_AS);
  }, [shown, gameRunning]);

  useEffect(() => {
    const remake = () => setMade((n) => n + 1);
    window.addEventListener(ACCOUNT_CHANGED, remake);
    return () => window.removeEventListener(ACCOUNT_CHANGED, remake);
  }, []);

  // The custom textures of the player, asked each time a model is made; the model does not wait
  // for them and takes them when they come.
  useEffect(() => {
    setList(null);
    if (!shown || !username) return;
    let alive = true;
    getTextures(username).then(
      (l) => alive && setList({ for: username, list: l }),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [shown, username, made]);

  if (!shown) return null;
  const viewKey = `${profileId}-${made}`;
  const { skins, capes } = skinSources(account, list && list.for === username ? list.list : null);
  return (
    <div className="absolute inset-0">
      <SkinViewer3D
        key={viewKey}
        skins={skins}
        capes={capes}
        {...HOME_VIEW}
        renderOnHover
        keep={KEPT_AS}
        label="Home"
        fallback="none"
        onReady={() => {
          setReadyKey(viewKey);
          logger.debug('[Home] 3D skin viewer ready');
        }}
        onError={(e) => {
          setReadyKey(viewKey);
          logger.error('[Home] Failed to initialize skin3d viewer:', e instanceof Error ? e.message : e);
        }}
      />
      {readyKey !== viewKey && <Spinner />}
    </div>
  );
}

function Spinner() {
  return (
    <div className="pointer-events-none absolute inset-0 flex items-center justify-center">
      <div className="size-6 animate-spin rounded-full border-2 border-cv-orange border-t-transparent" />
    </div>
  );
}

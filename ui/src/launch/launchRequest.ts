// What a launch sends, built the one way for Play on the Home page and a partner's quick join.
import { NO_LOADER } from '@/lib/loaders';
import type { LaunchRequest } from '@/stores/gameStore';
import type { Profile } from '@/bridge/commandMap.generated';
import { partnerEntries, type JoinTarget, type Partner } from './partners';

/** The loader a launch names: none for a vanilla profile. */
export function launchLoader(modLoader: string | null | undefined): string | null {
  return modLoader && modLoader !== NO_LOADER ? modLoader : null;
}

/** The launch of a profile, joining `server` when one is given; every partner goes into the server list. */
export function launchRequest(profile: Profile, server: Pick<JoinTarget, 'address' | 'port'> | null, partners: readonly Partner[]): LaunchRequest {
  return {
    profileId: profile.id,
    version: profile.version,
    javaPath: profile.javaPath,
    memory: profile.memory,
    modLoader: launchLoader(profile.modLoader),
    server: server ? { address: server.address, port: server.port } : null,
    partners: partnerEntries(partners),
  };
}

import { Analytics } from '@/analytics/Analytics';
import { failureText } from '@/lib/failure';
import { storedLoader } from '@/lib/loaders';
import { logger } from '@/lib/logger';
import * as backend from '@/services/profiles';
import type { ProfileInput } from '@/types';
import type { Profile } from '@/bridge/commandMap.generated';
import { create } from './store';

interface ProfileState {
  profiles: Profile[];
  selectedProfile: Profile | null;
  isLoading: boolean;
  error: string | null;

  fetchProfiles(): Promise<void>;
  fetchSelectedProfile(): Promise<void>;
  createProfile(data: ProfileInput): Promise<Profile>;
  updateProfile(id: string, data: Partial<ProfileInput>): Promise<Profile>;
  deleteProfile(id: string): Promise<void>;
  selectProfile(id: string): Promise<void>;
}

// A whole input keeps its required fields required.
function profileArgs(data: ProfileInput): ProfileInput;
function profileArgs(data: Partial<ProfileInput>): Partial<ProfileInput>;
function profileArgs(data: Partial<ProfileInput>): Partial<ProfileInput> {
  return {
    name: data.name,
    accountId: data.accountId,
    version: data.version,
    javaPath: data.javaPath,
    memory: data.memory,
    modLoader: data.modLoader,
    modPreset: data.modPreset,
  };
}

export const useProfileStore = create<ProfileState>()((set, get) => {
  const reload = async () => {
    await get().fetchProfiles();
    await get().fetchSelectedProfile();
  };

  return {
    profiles: [],
    selectedProfile: null,
    isLoading: false,
    error: null,

    async fetchProfiles() {
      logger.debug('Fetching profiles...');
      set({ isLoading: true, error: null });
      try {
        const profiles = await backend.getProfiles();
        set({ profiles, isLoading: false });
        logger.info(`Loaded ${profiles.length} profiles`);
      } catch (e) {
        logger.error('Failed to fetch profiles:', e);
        set({ error: failureText(e), isLoading: false });
      }
    },

    async fetchSelectedProfile() {
      try {
        const selectedProfile = (await backend.getSelectedProfile()) ?? null;
        set({ selectedProfile });
        logger.debug('Selected profile:', selectedProfile?.name ?? 'none');
      } catch (e) {
        logger.error('Failed to fetch selected profile:', e);
        set({ error: failureText(e) });
      }
    },

    async createProfile(data) {
      logger.info(`Creating profile: ${data.name}`);
      set({ isLoading: true, error: null });
      try {
        const created = await backend.createProfile(profileArgs(data));
        logger.info(`Profile created: ${created.id}`);
        Analytics.track('profile_create', {
          mcVersion: data.version,
          modLoader: storedLoader(data.modLoader),
          hasPreset: !!data.modPreset && data.modPreset !== 'none',
        });
        await reload();
        set({ isLoading: false });
        return created;
      } catch (e) {
        logger.error('Failed to create profile:', e);
        set({ error: failureText(e), isLoading: false });
        throw e;
      }
    },

    async updateProfile(id, data) {
      logger.info(`Updating profile: ${id}`);
      set({ isLoading: true, error: null });
      try {
        const updated = await backend.updateProfile(id, profileArgs(data));
        logger.info(`Profile updated: ${updated.id}`);
        await reload();
        set({ isLoading: false });
        return updated;
      } catch (e) {
        logger.error('Failed to update profile:', e);
        set({ error: failureText(e), isLoading: false });
        throw e;
      }
    },

    async deleteProfile(id) {
      logger.info(`Deleting profile: ${id}`);
      set({ isLoading: true, error: null });
      try {
        await backend.deleteProfile(id);
        logger.info('Profile deleted successfully');
        await reload();
      } catch (e) {
        logger.error('Failed to delete profile:', e);
        set({ error: failureText(e), isLoading: false });
        // The page shows the failure; a silent one would leave the player guessing.
        throw e;
      }
    },

    async selectProfile(id) {
      logger.debug(`Selecting profile: ${id}`);
      const known = get().profiles.find((p) => p.id === id);
      if (known) set({ selectedProfile: known });
      try {
        await backend.setSelectedProfile(id);
        await get().fetchSelectedProfile();
      } catch (e) {
        logger.error('Failed to select profile:', e);
        await get().fetchSelectedProfile();
        set({ error: failureText(e) });
      }
    },
  };
});

// The launcher's profiles: the list, the selection, and a profile's own folder.
import { invoke } from '@/bridge/bridge';
import type { ProfileInput } from '@/types';
import type { CopySettingsResult, Profile } from '@/bridge/commandMap.generated';

export function getProfiles(): Promise<Profile[]> {
  return invoke('get_profiles');
}

export function getSelectedProfile(): Promise<Profile | null> {
  return invoke('get_selected_profile');
}

export function setSelectedProfile(id: string): Promise<void> {
  return invoke('set_selected_profile', { id }).then(() => undefined);
}

export function createProfile(data: ProfileInput): Promise<Profile> {
  return invoke('create_profile', data);
}

export function updateProfile(id: string, data: Partial<ProfileInput>): Promise<Profile> {
  return invoke('update_profile', { id, ...data });
}

/** Removes a profile; for a staging identifier, which no list holds, this fails harmlessly. */
export function deleteProfile(id: string): Promise<void> {
  return invoke('delete_profile', { id }).then(() => undefined);
}

export function getProfileGameDir(profileId: string): Promise<string> {
  return invoke('get_profile_game_dir', { profileId });
}

export function cleanTempProfiles(): Promise<number> {
  return invoke('clean_temp_profiles');
}

/** Moves what a staging folder holds (its folders, such as `mods`) into a profile's folder. */
export function moveProfileMods(fromProfileId: string, toProfileId: string): Promise<void> {
  return invoke('move_profile_mods', { fromProfileId, toProfileId }).then(() => undefined);
}

export function copyMinecraftSettings(profileId: string): Promise<CopySettingsResult> {
  return invoke('copy_minecraft_settings', { profileId });
}

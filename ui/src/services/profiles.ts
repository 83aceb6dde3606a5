// The launcher's profiles: the list, the selection, and a profile's own folder.
import { invoke } from '@/bridge/bridge';
import type { Profile, ProfileInput } from '@/types';

export interface CopySettingsResult {
  copied: string[];
  skipped: { name: string; reason: string }[];
}

export function getProfiles(): Promise<Profile[]> {
  return invoke<Profile[]>('get_profiles');
}

export function getSelectedProfile(): Promise<Profile | null> {
  return invoke<Profile | null>('get_selected_profile');
}

export function setSelectedProfile(id: string): Promise<void> {
  return invoke<null>('set_selected_profile', { id }).then(() => undefined);
}

export function createProfile(data: ProfileInput): Promise<Profile> {
  return invoke<Profile>('create_profile', data);
}

export function updateProfile(id: string, data: Partial<ProfileInput>): Promise<Profile> {
  return invoke<Profile>('update_profile', { id, ...data });
}

/** Removes a profile; for a staging identifier, which no list holds, this fails harmlessly. */
export function deleteProfile(id: string): Promise<void> {
  return invoke<null>('delete_profile', { id }).then(() => undefined);
}

export function getProfileGameDir(profileId: string): Promise<string> {
  return invoke<string>('get_profile_game_dir', { profileId });
}

export function cleanTempProfiles(): Promise<number> {
  return invoke<number>('clean_temp_profiles');
}

/** Moves what a staging folder holds (its folders, such as `mods`) into a profile's folder. */
export function moveProfileMods(fromProfileId: string, toProfileId: string): Promise<void> {
  return invoke<null>('move_profile_mods', { fromProfileId, toProfileId }).then(() => undefined);
}

export function copyMinecraftSettings(profileId: string): Promise<CopySettingsResult> {
  return invoke<CopySettingsResult>('copy_minecraft_settings', { profileId });
}

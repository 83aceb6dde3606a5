// The save sequence of the profile editor: checks, loader, staged preset, the profile itself,
// the staged mods moved in, and the roll-back when something fails.
import { failureText } from '@/lib/failure';
import { loaderOf, modsLoaderOf, storedLoader } from '@/lib/loaders';
import { isJavaCompatible, requiredJavaMajor } from '@/lib/versions';
import { installPresetInto, useModStore } from '@/stores/modStore';
import { getProfileModFiles, installHudMod, setAsideProfileMods, type InstallableLoader } from '@/services/mods';
import { cleanTempProfiles, copyMinecraftSettings, deleteProfile, getProfileGameDir, moveProfileMods } from '@/services/profiles';
import { useProfileStore } from '@/stores/profileStore';
import { ownRuntimePath, useSettingsStore } from '@/stores/settingsStore';
import type { ProfileInput } from '@/types';
import type { Profile } from '@/bridge/commandMap.generated';
import { formJava, stagingId, type ProfileForm } from './form';

export interface SaveHooks {
  /** The text on the save button while a step runs; null clears it. */
  setStatus(text: string | null): void;
  /**
   * Asked before a profile's mod files are replaced; answers whether to go on. The files are
   * set aside, never deleted.
   */
  confirmReplaceMods(count: number): Promise<boolean>;
}

export type SaveOutcome =
  | { kind: 'saved'; id: string; created: boolean; firstProfile: boolean }
  | { kind: 'invalid'; error: string }
  | { kind: 'cancelled' }
  | { kind: 'failed'; error: string };

/** The page's own checks before any command; answers the error text or the javaPath to use. */
export async function checkForm(form: ProfileForm): Promise<{ error: string } | { javaPath: string }> {
  const name = form.name.trim();
  if (!name) return { error: 'Please enter a profile name.' };
  if (name.endsWith('..')) return { error: 'Profile name cannot end with ..' };

  const settings = useSettingsStore.getState();
  if (form.javaPath !== 'auto') {
    const listed = settings.javaInstallations.find((j) => j.path === form.javaPath);
    if (listed && !isJavaCompatible(listed, form.version)) {
      return {
        error: `Incompatible Java version. Minecraft ${form.version} requires Java ${requiredJavaMajor(form.version)}+, but Java ${listed.majorVersion} is selected.`,
      };
    }
  }

  const installedPath = async (check: () => Promise<{ installed: boolean; path?: string | null }>) => {
    try {
      const s = await check();
      return s.installed ? (s.path ?? null) : null;
    } catch {
      return null;
    }
  };

  let javaPath = form.javaPath;
  const java = formJava(form);
  if (java) {
    const { rule, own } = java;
    const path = (own.knownPathFirst ? ownRuntimePath(settings, own.runtime) : null) ?? (await installedPath(() => settings.checkOwnRuntime(own.runtime)));
    if (!path && form.javaPath === 'auto') return { error: rule.missing };
    if (form.javaPath !== 'auto') {
      const chosen = useSettingsStore.getState().getJavaInstallation(form.javaPath);
      if (!chosen || !rule.accepts(chosen.majorVersion)) return { error: rule.refused };
    }
    if (rule.savesPath && form.javaPath === 'auto' && path) javaPath = path;
  }
  return { javaPath };
}

/** Whether saving the form installs its preset. */
export function presetToInstall(form: ProfileForm, editing: Profile | null): boolean {
  if (!loaderOf(form.modLoader)?.hasPresets) return false;
  if (form.modPreset === 'none') return false;
  if (!editing) return true;
  return editing.version !== form.version || storedLoader(editing.modLoader) !== form.modLoader || (editing.modPreset || 'none') !== form.modPreset;
}

async function ensureLoader(form: ProfileForm, hooks: SaveHooks, creating: boolean): Promise<void> {
  const row = loaderOf(form.modLoader);
  if (!row?.installer) return;
  const loader = row.id as InstallableLoader;
  const mods = useModStore.getState();
  if (await mods.checkLoaderInstalled(loader, form.version)) return;
  hooks.setStatus(creating && row.installer.quietWhenCreating ? null : row.installer.status);
  await mods.installLoader(loader, form.version);
  hooks.setStatus(null);
}

function inputOf(form: ProfileForm, javaPath: string): ProfileInput {
  return {
    name: form.name,
    accountId: form.accountId === 'default' ? '' : form.accountId,
    version: form.version,
    memory: form.memory,
    javaPath,
    modLoader: form.modLoader,
    modPreset: form.modPreset,
  };
}

const ignore = () => {};

/** The fields of a stored profile as an update sends them, to put a record back. */
function recordOf(p: Profile): ProfileInput {
  return {
    name: p.name,
    accountId: p.accountId,
    version: p.version,
    memory: p.memory,
    javaPath: p.javaPath,
    modLoader: storedLoader(p.modLoader),
    modPreset: p.modPreset || 'none',
  };
}

/** Where a staging identifier's folder is, for an error text; its name when the path is unknown. */
async function placeOf(id: string): Promise<string> {
  try {
    return await getProfileGameDir(id);
  } catch {
    return id;
  }
}

/** Runs the whole save. Never throws: every outcome is an answer. */
export async function saveProfile(form: ProfileForm, editing: Profile | null, hooks: SaveHooks): Promise<SaveOutcome> {
  const mods = useModStore.getState();
  mods.resetInstallState();
  try {
    const checked = await checkForm(form);
    if ('error' in checked) return { kind: 'invalid', error: checked.error };

    let staging: string | null = null;
    let createdId: string | null = null;
    try {
      await cleanTempProfiles().catch(ignore);
      const profiles = useProfileStore.getState();
      await profiles.fetchProfiles();
      const firstProfile = useProfileStore.getState().profiles.length === 0;

      const install = presetToInstall(form, editing);
      const kind = modsLoaderOf(form.modLoader);
      if (install && kind.presetRefusal && !kind.takesMods(form.version)) return { kind: 'invalid', error: kind.presetRefusal };
      const input = inputOf(form, checked.javaPath);

      if (editing) {
        if (install) {
          const files = await getProfileModFiles(editing.id);
          if (files.length > 0 && !(await hooks.confirmReplaceMods(files.length))) return { kind: 'cancelled' };
        }
        await ensureLoader(form, hooks, false);
        if (install) {
          staging = stagingId();
          await installPresetInto(staging, form.version, form.modLoader, form.modPreset);
        }
        const updated = await profiles.updateProfile(editing.id, input);
        const id = updated.id;
        if (staging) {
          let aside: string | null;
          try {
            aside = await setAsideProfileMods(id);
          } catch (e) {
            // Nothing of the player's was touched: the record goes back as it was.
            await profiles.updateProfile(id, recordOf(editing)).catch(ignore);
            throw new Error(`Your mods were left where they were, in ${await placeOf(editing.id)}/mods: ${failureText(e)}`);
          }
          try {
            await moveProfileMods(staging, id);
          } catch (e) {
            const where = await placeOf(staging);
            staging = null; // left for the player to find; only the next save's clean-up removes it
            const earlier = aside ? ` Your earlier mods are in ${aside}.` : '';
            throw new Error(`Failed to move the new mods into ${id}: ${failureText(e)}. They are in ${where}/mods.${earlier}`);
          }
          await deleteProfile(staging).catch(ignore);
          staging = null;
        }
        if (loaderOf(form.modLoader)?.installsHud) startHud(id, form);
        return { kind: 'saved', id, created: false, firstProfile: false };
      }

      await ensureLoader(form, hooks, true);
      if (install) {
        staging = stagingId();
        await installPresetInto(staging, form.version, form.modLoader, form.modPreset);
      }
      const created = await profiles.createProfile(input);
      createdId = created.id;
      if (staging) {
        try {
          await moveProfileMods(staging, createdId);
        } catch (e) {
          console.error('Move failed, reinstalling mods directly:', e);
          await installPresetInto(createdId, form.version, form.modLoader, form.modPreset);
        }
        await deleteProfile(staging).catch(ignore);
        staging = null;
      }
      await profiles.selectProfile(createdId);
      if (form.importMinecraftSettings) {
        try {
          const r = await copyMinecraftSettings(createdId);
          console.info('Imported Minecraft settings:', r.copied);
          if (r.skipped.length > 0) console.info('Skipped importing some settings:', r.skipped);
        } catch (e) {
          console.error('Failed to import Minecraft settings:', e);
        }
      }
      if (loaderOf(form.modLoader)?.installsHud) startHud(createdId, form);
      return { kind: 'saved', id: createdId, created: true, firstProfile };
    } catch (e) {
      const error = failureText(e);
      // Only the profile this save made goes, never one that merely has a similar name.
      if (createdId) {
        await deleteProfile(createdId).catch(ignore);
        await useProfileStore.getState().fetchProfiles();
        await useProfileStore.getState().fetchSelectedProfile();
      }
      if (staging) await deleteProfile(staging).catch(ignore);
      return { kind: 'failed', error };
    }
  } finally {
    hooks.setStatus(null);
    useModStore.getState().resetInstallState();
  }
}

function startHud(id: string, form: ProfileForm): void {
  installHudMod(id, form.version, form.modLoader).catch((e) => console.error('Failed to install HUD mod for profile:', e));
}

// The mods of the managed profile: the custom mods and the files of its `mods` folder, and the
// installations and removals that change them.
import { useCallback, useEffect, useState } from 'react';
import { failureNotice } from '@/errors/notice';
import { useTranslation } from '@/i18n/I18nProvider';
import { failureText } from '@/lib/failure';
import { pickFiles } from '@/services/files';
import { getProfileCustomMods, getProfileModFiles, removeCustomMod } from '@/services/mods';
import { useModStore } from '@/stores/modStore';
import { useToast } from '@/toast/ToastProvider';
import type { CustomModInfo, ModSearchResult, Profile } from '@/bridge/commandMap.generated';
import { fileNameOf, manualFailureText, modNameOfFile } from '../manualMods';

// A notice that names each file and its reason stays long enough to be read.
const FAILURE_TOAST_MS = 10_000;

export function useInstalledMods(profile: Profile, loader: string) {
  const { showToast } = useToast();
  const { t } = useTranslation();
  const store = useModStore();
  const [custom, setCustom] = useState<CustomModInfo[]>([]);
  const [files, setFiles] = useState<string[]>([]);
  const [loading, setLoading] = useState(true);
  const [installing, setInstalling] = useState<string | null>(null);
  const [removing, setRemoving] = useState<string | null>(null);

  useEffect(() => store.setupProgressListener(), []); // eslint-disable-line react-hooks/exhaustive-deps

  const reload = useCallback(async () => {
    setLoading(true);
    try {
      const [c, f] = await Promise.all([getProfileCustomMods(profile.id), getProfileModFiles(profile.id)]);
      setCustom(c);
      setFiles(f);
    } catch (e) {
      console.error('Failed to load installed mods:', e);
    } finally {
      setLoading(false);
    }
  }, [profile.id]);

  useEffect(() => void reload(), [reload]);

  const remove = async (mod: CustomModInfo) => {
    try {
      await removeCustomMod(profile.id, mod.slug);
      showToast(`${mod.name} removed successfully`, 'success');
      await reload();
    } catch (e) {
      showToast(failureText(e) || 'Failed to remove mod', 'error');
    }
  };

  const removeBySlug = async (slug: string) => {
    const mod = custom.find((c) => c.slug === slug);
    if (!mod) return;
    setRemoving(slug);
    await remove(mod);
    setRemoving(null);
  };

  // What went wrong with a download and what to do, above its own text, stays to be read.
  const showFailure = (failure: unknown) => {
    const notice = failureNotice(failure, t);
    showToast(notice, 'error', notice === failureText(failure) ? undefined : FAILURE_TOAST_MS);
  };

  /** Installs a catalogue mod with its dependencies; answers whether it went in. */
  const install = async (mod: ModSearchResult): Promise<boolean> => {
    setInstalling(mod.slug);
    try {
      const r = await store.installCustomMod(profile.id, mod.slug, profile.version, true, loader);
      if (r.success) {
        showToast(`${mod.title} installed successfully`, 'success');
        await reload();
        return true;
      }
      if (r.error) showFailure(r.error);
    } catch (e) {
      if (failureText(e)) showFailure(e);
      else showToast('Failed to install mod', 'error');
    } finally {
      setInstalling(null);
    }
    return false;
  };

  const addFromDisk = async () => {
    let paths: string[] | null;
    try {
      paths = await pickFiles('Add Mod(s)', { multiple: true, filters: [{ name: 'Minecraft Mod', extensions: ['jar'] }] });
    } catch (e) {
      showToast(failureText(e) || 'Failed to add mod', 'error');
      return;
    }
    if (!paths || paths.length === 0) return;
    const known = new Set(custom.map((c) => c.name.toLowerCase()));
    let added = 0;
    let skipped = 0;
    const failed: { file: string; reason: string }[] = [];
    for (const path of paths) {
      const name = modNameOfFile(path).toLowerCase();
      if (known.has(name)) {
        skipped++;
        continue;
      }
      try {
        const info = await store.installManualMod(profile.id, path);
        added++;
        known.add(info.name.toLowerCase());
      } catch (e) {
        failed.push({ file: fileNameOf(path), reason: failureText(e) });
        console.error('Failed to add mod:', path, e);
      }
    }
    if (added) showToast(`${added} mod(s) added successfully`, 'success');
    if (skipped) showToast(`${skipped} mod(s) skipped (already installed)`, 'info');
    if (failed.length) showToast(manualFailureText(failed), 'error', FAILURE_TOAST_MS);
    await reload();
  };

  const customFiles = new Set(custom.map((c) => c.filename));
  return {
    custom,
    files,
    presetFiles: files.filter((f) => !customFiles.has(f)),
    installedSlugs: new Set(custom.map((c) => c.slug)),
    loading,
    reload,
    remove,
    removeBySlug,
    install,
    addFromDisk,
    installing,
    removing,
    progress: store.installProgress,
  };
}

export type InstalledMods = ReturnType<typeof useInstalledMods>;

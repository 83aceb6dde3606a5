// The profile editor's state, kept by the Profiles page while it is shown.
import { useCallback, useEffect, useRef, useState } from 'react';
import { usePaintedEffect } from '@/lib/idle';
import { loaderOfRuntime, ruleRuntimes, NO_LOADER, type LoaderId } from '@/lib/loaders';
import { isHudSupported } from '@/lib/versions';
import { loadModData, useModStore } from '@/stores/modStore';
import { onJavaSetupProgress, setupRuntime } from '@/services/java';
import type { JavaSetupProgress } from '@/bridge/commandMap.generated';
import { getTotalMemoryMb } from '@/services/system';
import { useProfileStore } from '@/stores/profileStore';
import { ownRuntimePath, runtimeOfProgress, useSettingsStore } from '@/stores/settingsStore';
import { useShallow } from '@/stores/store';
import type { Profile } from '@/bridge/commandMap.generated';
import {
  chooseVersion,
  DEFAULT_TOTAL_MEMORY_MB,
  editForm,
  formJava,
  MAX_PROFILES,
  newProfileForm,
  type EditorTab,
  type ProfileForm,
  type RuntimeDownload,
} from './form';
import { saveProfile, type SaveOutcome } from './saveProfile';

export const MAX_PROFILES_TEXT = 'Maximum of 20 profiles reached. Please delete a profile before creating a new one.';
const PROGRESS_EVERY_MS = 100;

export interface RuntimeDownloadState {
  active: boolean;
  progress: JavaSetupProgress | null;
}

const idle: RuntimeDownloadState = { active: false, progress: null };

export interface ReplaceQuestion {
  count: number;
  answer(goOn: boolean): void;
}

export function useProfileEditor() {
  const [open, setOpen] = useState(false);
  const [editing, setEditing] = useState<Profile | null>(null);
  const [tab, setTab] = useState<EditorTab>('basic');
  const [form, setFormState] = useState<ProfileForm>(() => newProfileForm(null, 1));
  const [saving, setSaving] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [showUnsupported, setShowUnsupported] = useState(false);
  const [totalMemory, setTotalMemory] = useState(DEFAULT_TOTAL_MEMORY_MB);
  // Each loader's runtime download, by the loader whose rule picks the runtime.
  const [downloads, setDownloads] = useState<Partial<Record<LoaderId, RuntimeDownloadState>>>({});
  const [replaceQuestion, setReplaceQuestion] = useState<ReplaceQuestion | null>(null);
  const formRef = useRef(form);
  formRef.current = form;

  const setForm = useCallback((patch: Partial<ProfileForm>) => setFormState((f) => ({ ...f, ...patch })), []);

  // Machine memory and the runtimes' download progress, for as long as the page is shown.
  usePaintedEffect(() => {
    let live = true;
    getTotalMemoryMb()
      .then((mb) => live && mb > 0 && setTotalMemory(mb))
      .catch(() => {});
    const lastKept: Partial<Record<LoaderId, number>> = {};
    const stop = onJavaSetupProgress((p) => {
      const runtime = runtimeOfProgress(p.javaVersion);
      const which = runtime && loaderOfRuntime(runtime)?.id;
      if (!runtime || !which) return;
      const setState = (f: (s: RuntimeDownloadState) => RuntimeDownloadState) => setDownloads((d) => ({ ...d, [which]: f(d[which] ?? idle) }));
      if (p.stage === 'complete') {
        setState(() => idle);
        void useSettingsStore
          .getState()
          .checkOwnRuntime(runtime)
          .then(() => useSettingsStore.getState().detectJava())
          .catch(() => {});
        return;
      }
      const now = Date.now();
      if (now - (lastKept[which] ?? 0) < PROGRESS_EVERY_MS) return setState((s) => ({ ...s, active: true }));
      lastKept[which] = now;
      setState(() => ({ active: true, progress: p }));
    });
    return () => {
      live = false;
      stop();
    };
  }, []);

  // A runtime that becomes known while the form waits for it is taken.
  const ownPaths = useSettingsStore(useShallow((s) => ruleRuntimes.map((r) => ownRuntimePath(s, r))));
  useEffect(() => {
    const f = formRef.current;
    if (f.javaPath !== 'auto') return;
    const java = formJava(f);
    const path = java && ownRuntimePath(useSettingsStore.getState(), java.own.runtime);
    if (path) setForm({ javaPath: path });
  }, [...ownPaths, open, setForm]);

  // A preset without any mod for the version falls back to none.
  const compatibility = useModStore((s) => s.modCompatibility);
  const presets = useModStore((s) => s.presets);
  useEffect(() => {
    if (form.modPreset === 'none' || Object.keys(compatibility).length === 0) return;
    if (useModStore.getState().getCompatibleModsForPreset(form.modPreset, form.version).length === 0) {
      setForm({ modPreset: 'none', modLoader: NO_LOADER });
    }
  }, [form.version, form.modPreset, compatibility, presets, setForm]);

  const startDownload = (runtime: RuntimeDownload) => {
    const which = loaderOfRuntime(runtime)?.id;
    if (which) setDownloads((d) => ({ ...d, [which]: { ...(d[which] ?? idle), active: true } }));
    setupRuntime(runtime, false).catch(() => {});
  };

  const openNew = useCallback(() => {
    const { profiles } = useProfileStore.getState();
    if (profiles.length >= MAX_PROFILES) {
      setError(MAX_PROFILES_TEXT);
      return false;
    }
    setEditing(null);
    setTab('basic');
    setShowUnsupported(false);
    setError(null);
    void loadModData(false);
    setFormState(newProfileForm(useSettingsStore.getState().settings, profiles.length));
    setOpen(true);
    return true;
  }, []);

  const openEdit = useCallback((p: Profile) => {
    setEditing(p);
    setTab('basic');
    setShowUnsupported(!isHudSupported(p.version));
    setError(null);
    setFormState(editForm(p));
    setOpen(true);
  }, []);

  const close = useCallback(() => setOpen(false), []);

  const pickVersion = (label: string) => {
    const s = useSettingsStore.getState();
    const { form: next, download } = chooseVersion(formRef.current, label, {
      java8: s.bundledJava8Path,
      neoforgeJdk: s.bundledNeoForgeJdkPath,
      neoforgeJdk21: s.bundledNeoForgeJdk21Path,
    });
    setFormState(next);
    if (download) startDownload(download);
  };

  const submit = async (): Promise<SaveOutcome | null> => {
    if (saving) return null;
    setError(null);
    setSaving(true);
    const outcome = await saveProfile(formRef.current, editing, {
      setStatus,
      confirmReplaceMods: (count) =>
        new Promise<boolean>((resolve) =>
          setReplaceQuestion({
            count,
            answer: (goOn) => {
              setReplaceQuestion(null);
              resolve(goOn);
            },
          }),
        ),
    });
    setSaving(false);
    if (outcome.kind === 'invalid' || outcome.kind === 'failed') setError(outcome.error);
    if (outcome.kind === 'saved') setOpen(false);
    return outcome;
  };

  return {
    open,
    editing,
    tab,
    setTab,
    form,
    setForm,
    pickVersion,
    saving,
    status,
    error,
    setError,
    showUnsupported,
    setShowUnsupported,
    totalMemory,
    /** The download of the runtime a loader's rule picks. */
    downloadOf: (loader: string): RuntimeDownloadState => downloads[loader as LoaderId] ?? idle,
    replaceQuestion,
    openNew,
    openEdit,
    close,
    submit,
  };
}

export type ProfileEditorState = ReturnType<typeof useProfileEditor>;

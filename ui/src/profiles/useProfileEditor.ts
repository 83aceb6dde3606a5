// The profile editor's state, kept by the Profiles page while it is shown.
import { useCallback, useEffect, useRef, useState } from 'react';
import { usePaintedEffect } from '@/lib/idle';
import { LOADERS } from '@/lib/loaders';
import { isHudSupported } from '@/lib/versions';
import { loadModData, useModStore } from '@/stores/modStore';
import { onJavaSetupProgress, setupRuntime } from '@/services/java';
import type { JavaSetupProgress } from '@/bridge/commandMap.generated';
import { getTotalMemoryMb } from '@/services/system';
import { useProfileStore } from '@/stores/profileStore';
import { useSettingsStore } from '@/stores/settingsStore';
import type { Profile } from '@/bridge/commandMap.generated';
import {
  chooseVersion,
  DEFAULT_TOTAL_MEMORY_MB,
  editForm,
  isForge189,
  isNeoForgeOnSupported,
  MAX_PROFILES,
  newProfileForm,
  wantsNewNeoForgeJdk,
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
  const [java8, setJava8] = useState<RuntimeDownloadState>(idle);
  const [neoJdk, setNeoJdk] = useState<RuntimeDownloadState>(idle);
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
    const lastKept = { java8: 0, neo: 0 };
    const follow = (
      which: 'java8' | 'neo',
      setState: (f: (s: RuntimeDownloadState) => RuntimeDownloadState) => void,
      check: () => Promise<unknown>,
      p: JavaSetupProgress,
    ) => {
      if (p.stage === 'complete') {
        setState(() => idle);
        void check()
          .then(() => useSettingsStore.getState().detectJava())
          .catch(() => {});
        return;
      }
      const now = Date.now();
      if (now - lastKept[which] < PROGRESS_EVERY_MS) return setState((s) => ({ ...s, active: true }));
      lastKept[which] = now;
      setState(() => ({ active: true, progress: p }));
    };
    const stop = onJavaSetupProgress((p) => {
      const s = useSettingsStore.getState();
      if (p.javaVersion === '8') follow('java8', setJava8, s.checkBundledJava8, p);
      else if (p.javaVersion === 'neoforge_jdk') follow('neo', setNeoJdk, s.checkBundledNeoForgeJdk, p);
      else if (p.javaVersion === 'neoforge_jdk21') follow('neo', setNeoJdk, s.checkBundledNeoForgeJdk21, p);
    });
    return () => {
      live = false;
      stop();
    };
  }, []);

  // A runtime that becomes known while the form waits for it is taken.
  const java8Path = useSettingsStore((s) => s.bundledJava8Path);
  const neoPath = useSettingsStore((s) => s.bundledNeoForgeJdkPath);
  const neo21Path = useSettingsStore((s) => s.bundledNeoForgeJdk21Path);
  useEffect(() => {
    const f = formRef.current;
    if (f.javaPath !== 'auto') return;
    if (java8Path && isForge189(f)) setForm({ javaPath: java8Path });
    else if (isNeoForgeOnSupported(f)) {
      const jdk = wantsNewNeoForgeJdk(f.version) ? neoPath : neo21Path;
      if (jdk) setForm({ javaPath: jdk });
    }
  }, [java8Path, neoPath, neo21Path, open, setForm]);

  // A preset without any mod for the version falls back to none.
  const compatibility = useModStore((s) => s.modCompatibility);
  const presets = useModStore((s) => s.presets);
  useEffect(() => {
    if (form.modPreset === 'none' || Object.keys(compatibility).length === 0) return;
    if (useModStore.getState().getCompatibleModsForPreset(form.modPreset, form.version).length === 0) {
      setForm({ modPreset: 'none', modLoader: LOADERS.vanilla.id });
    }
  }, [form.version, form.modPreset, compatibility, presets, setForm]);

  const startDownload = (which: RuntimeDownload) => {
    (which === 'java8' ? setJava8 : setNeoJdk)((s) => ({ ...s, active: true }));
    setupRuntime(which, false).catch(() => {});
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
    java8,
    neoJdk,
    replaceQuestion,
    openNew,
    openEdit,
    close,
    submit,
  };
}

export type ProfileEditorState = ReturnType<typeof useProfileEditor>;

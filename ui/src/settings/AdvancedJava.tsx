// The advanced Java options: the launcher's own runtime, a custom Java executable and the extra
// JVM arguments.
import { motion } from 'motion/react';
import { Check, Download, FolderOpen, Loader2, Sparkles, Terminal } from 'lucide-react';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Button } from '@/components/ui/button';
import { useTranslation } from '@/i18n/I18nProvider';
import { failureText } from '@/lib/failure';
import { cn } from '@/lib/utils';
import { pickFiles } from '@/services/files';
import { onJavaSetupProgress, setupRuntime } from '@/services/java';
import type { JavaSetupProgress } from '@/bridge/commandMap.generated';
import { useSettingsStore } from '@/stores/settingsStore';
import { ErrorBox } from './controls';
import { checkJavaArgs } from './javaArgs';
import { ownRuntimeReady, type JavaFacts } from './javaChoice';
import type { SettingsDraft } from './useSettingsDraft';

export const RUNTIME_BADGE_MS = 2000;
export const ARGS_SAVED_MS = 2000;

function Panel({ title, icon, children, testId }: { title: string; icon: ReactNode; children: ReactNode; testId?: string }) {
  return (
    <div data-testid={testId} className="flex flex-col gap-3 rounded-xl border bg-card-row p-4">
      <div className="flex items-center gap-2 font-medium">
        {icon}
        {title}
      </div>
      {children}
    </div>
  );
}

function RuntimePanel({ draft, facts }: { draft: SettingsDraft; facts: JavaFacts }) {
  const { t } = useTranslation();
  const [installing, setInstalling] = useState(false);
  const [progress, setProgress] = useState<JavaSetupProgress | null>(null);
  const [error, setError] = useState<string | null>(null);

  const install = async () => {
    setInstalling(true);
    setError(null);
    setProgress(null);
    const stop = onJavaSetupProgress(setProgress);
    try {
      const path = await setupRuntime('main');
      const store = useSettingsStore.getState();
      store.setBundledJavaPath(path);
      await store.checkBundledJava();
      await draft.change({ javaPath: 'auto', javaSetupComplete: true, useSystemJava: false }, { badgeMs: RUNTIME_BADGE_MS });
      await useSettingsStore.getState().detectJava();
    } catch (e) {
      console.error('Failed to download bundled Java:', e);
      setError(failureText(e));
    } finally {
      stop();
      setInstalling(false);
      setProgress(null);
    }
  };

  if (ownRuntimeReady(facts)) {
    return (
      <Panel testId="bundled-java-installed" title={t('settings.bundledJavaInstalled')} icon={<Check className="size-4 text-green-400" />}>
        <div className="text-sm text-muted-foreground">
          Java {facts.bundledJavaInfo?.version} • {t('settings.bundledJavaReady')}
        </div>
        <div className="break-all font-mono text-xs text-muted-foreground">{facts.bundledJavaPath}</div>
      </Panel>
    );
  }
  return (
    <Panel testId="bundled-java-download" title={t('settings.downloadBundledJava')} icon={<Sparkles className="size-4 text-cv-orange" />}>
      <p className="text-sm text-muted-foreground">{t('settings.downloadBundledJavaDesc')}</p>
      {error && <ErrorBox>{error}</ErrorBox>}
      {installing && progress ? (
        <div className="flex flex-col gap-1.5" data-testid="bundled-java-progress">
          <div className="flex justify-between text-xs">
            <span className="text-muted-foreground">{progress.stage}</span>
            <span>{Math.round(progress.percentage)}%</span>
          </div>
          <div className="h-2 overflow-hidden rounded-full bg-cv-dark-600">
            <motion.div className="h-full bg-cv-orange" animate={{ width: `${progress.percentage}%` }} transition={{ duration: 0.3 }} />
          </div>
        </div>
      ) : (
        <Button className="self-start" disabled={installing} onClick={() => void install()}>
          {installing ? <Loader2 className="size-4 animate-spin" /> : <Download className="size-4" />}
          {installing ? t('settings.downloading') : t('settings.downloadNow')}
        </Button>
      )}
    </Panel>
  );
}

function CustomPathPanel({ draft }: { draft: SettingsDraft }) {
  const { t } = useTranslation();
  const { javaPath } = draft.current;
  const browse = async () => {
    try {
      const path = (await pickFiles(t('settings.selectJavaExecutable')))?.[0] ?? null;
      if (typeof path === 'string' && path) void draft.change({ javaPath: path });
    } catch (e) {
      console.error('Failed to open file dialog:', e);
    }
  };
  return (
    <Panel title={t('settings.customJavaPath')} icon={<FolderOpen className="size-4 text-cv-orange" />}>
      <p className="text-sm text-muted-foreground">{t('settings.customJavaPathDesc')}</p>
      <div className="flex gap-2">
        <div data-testid="custom-java-path" className="min-w-0 flex-1 truncate rounded-lg border bg-card-well px-3 py-2 font-mono text-xs">
          {javaPath === 'auto' ? t('settings.noCustomJavaSelected') : javaPath}
        </div>
        <Button variant="outline" disabled={!draft.loaded} onClick={() => void browse()}>
          {t('settings.browse')}
        </Button>
      </div>
      {javaPath !== 'auto' && (
        <Button variant="ghost" size="sm" className="self-start" onClick={() => void draft.change({ javaPath: 'auto' })}>
          {t('settings.resetToAuto')}
        </Button>
      )}
    </Panel>
  );
}

function ArgumentsPanel({ draft }: { draft: SettingsDraft }) {
  const { t } = useTranslation();
  const isLoading = useSettingsStore((s) => s.isLoading);
  const [text, setText] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(savedTimer.current), []);

  const save = async () => {
    const checked = checkJavaArgs(text ?? draft.current.extraJavaArgs);
    if (!checked.ok) {
      setError(t(checked.key, { arg: checked.arg }));
      return;
    }
    setError(null);
    setText(checked.text);
    const ok = await draft.change({ extraJavaArgs: checked.text }, { badgeMs: 0, quiet: true });
    if (!ok) {
      setError(t('settings.saveFailed', { error: useSettingsStore.getState().error ?? '' }));
      return;
    }
    clearTimeout(savedTimer.current);
    setSaved(true);
    savedTimer.current = setTimeout(() => setSaved(false), ARGS_SAVED_MS);
  };

  return (
    <Panel title={t('settings.javaArgs')} icon={<Terminal className="size-4 text-cv-orange" />}>
      <p className="text-sm text-muted-foreground">{t('settings.javaArgsDesc')}</p>
      <textarea
        data-testid="java-args"
        aria-label={t('settings.javaArgs')}
        rows={3}
        spellCheck={false}
        placeholder="-XX:+UseG1GC -XX:MaxGCPauseMillis=50"
        value={text ?? draft.current.extraJavaArgs}
        onChange={(e) => {
          setText(e.target.value);
          setError(null);
          setSaved(false);
        }}
        className="w-full resize-y rounded-lg border bg-card-well px-3 py-2 font-mono text-xs outline-none"
      />
      {error && <ErrorBox testId="java-args-error">{error}</ErrorBox>}
      <Button
        className={cn('self-start', saved && 'bg-green-600 text-white hover:bg-green-600')}
        disabled={isLoading || !draft.loaded}
        onClick={() => void save()}
      >
        {saved && <Check className="size-4" />}
        {saved ? t('settings.javaArgsSaved') : t('settings.javaArgsSave')}
      </Button>
    </Panel>
  );
}

export function AdvancedJava({ draft, facts }: { draft: SettingsDraft; facts: JavaFacts }) {
  return (
    <div className="flex flex-col gap-3 pt-1">
      <RuntimePanel draft={draft} facts={facts} />
      <CustomPathPanel draft={draft} />
      <ArgumentsPanel draft={draft} />
    </div>
  );
}

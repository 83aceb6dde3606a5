// Card 1 of the Settings page: the Java choice, its status, the advanced Java options and the
// default memory.
import { AnimatePresence, motion } from 'motion/react';
import { AlertCircle, CheckCircle2, ChevronDown, ChevronUp, Coffee, Cpu, FolderOpen, RefreshCw, Sparkles } from 'lucide-react';
import { useState } from 'react';
import { Button } from '@/components/ui/button';
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '@/components/ui/select';
import { useTranslation } from '@/i18n/I18nProvider';
import { cn } from '@/lib/utils';
import { useSettingsStore } from '@/stores/settingsStore';
import { useShallow } from '@/stores/store';
import { AdvancedJava } from './AdvancedJava';
import { memoryTickLabels, SettingsCard, Slider, TickLabels } from './controls';
import { bundledMajor, fileName, isCustomPath, isOwnRuntime, ownRuntimeReady, selectedInstallation, type JavaFacts } from './javaChoice';
import { gigabytes, MEMORY_MIN_MB, MEMORY_STEP_MB, memoryMax, memoryTicks } from './memory';
import { SLIDER_SAVE_DELAY_MS, type SettingsDraft } from './useSettingsDraft';

const accentIcon = <Sparkles className="size-4 shrink-0 text-cv-orange" />;
const cupIcon = <Coffee className="size-4 shrink-0 text-cv-yellow" />;

export function useJavaFacts(): JavaFacts {
  return useSettingsStore(
    useShallow((s) => ({
      javaInstallations: s.javaInstallations,
      bundledJavaPath: s.bundledJavaPath,
      bundledJavaInfo: s.bundledJavaInfo,
      bundledJava8Path: s.bundledJava8Path,
      bundledNeoForgeJdkPath: s.bundledNeoForgeJdkPath,
      bundledNeoForgeJdk21Path: s.bundledNeoForgeJdk21Path,
    })),
  );
}

function JavaSelect({ draft, facts }: { draft: SettingsDraft; facts: JavaFacts }) {
  const { t } = useTranslation();
  const [detecting, setDetecting] = useState(false);
  const { javaPath } = draft.current;
  const ready = ownRuntimeReady(facts);
  const detect = async () => {
    setDetecting(true);
    try {
      await useSettingsStore.getState().detectJava();
    } finally {
      setDetecting(false);
    }
  };
  return (
    <div className="flex gap-2">
      <Select value={javaPath} onValueChange={(v) => void draft.change({ javaPath: v })} disabled={!draft.loaded}>
        <SelectTrigger data-testid="java-select" aria-label={t('settings.defaultJavaPath')} className="min-w-0 flex-1">
          <SelectValue placeholder="Select Java version..." />
        </SelectTrigger>
        <SelectContent>
          <SelectItem value="auto">
            <span className="flex items-center gap-2">
              {ready ? (
                <>
                  {accentIcon}
                  <span>Bundled Java {bundledMajor(facts.bundledJavaInfo)} JRE (Temurin)</span>
                  <span className="text-cv-orange">({t('settings.recommended')})</span>
                </>
              ) : (
                <>
                  {cupIcon}
                  <span>{t('settings.systemJavaAuto')}</span>
                </>
              )}
            </span>
          </SelectItem>
          {facts.javaInstallations
            .filter((j) => j.path !== facts.bundledJavaPath)
            .map((j) => (
              <SelectItem key={j.path} value={j.path}>
                <span className="flex items-center gap-2">
                  {isOwnRuntime(j.path, facts) ? accentIcon : cupIcon}
                  <span className="truncate">{j.displayName}</span>
                </span>
              </SelectItem>
            ))}
          {isCustomPath(javaPath, facts.javaInstallations) && (
            <SelectItem value={javaPath}>
              <span className="flex items-center gap-2">
                <FolderOpen className="size-4 shrink-0 text-cv-orange" />
                <span className="truncate">
                  {t('settings.customPath')}: {fileName(javaPath)}
                </span>
              </span>
            </SelectItem>
          )}
        </SelectContent>
      </Select>
      <Button
        variant="outline"
        size="icon-lg"
        className="h-12 w-12 rounded-xl"
        title="Refresh Java installations"
        aria-label="Refresh Java installations"
        disabled={detecting}
        onClick={() => void detect()}
      >
        <RefreshCw className={cn('size-4', detecting && 'animate-spin')} />
      </Button>
    </div>
  );
}

function JavaStatus({ javaPath, facts }: { javaPath: string; facts: JavaFacts }) {
  const { t } = useTranslation();
  const ready = ownRuntimeReady(facts);
  const list = facts.javaInstallations;
  const selected = selectedInstallation(javaPath, list);
  if (selected) {
    const good = ready || javaPath !== 'auto';
    const auto = javaPath === 'auto';
    return (
      <div
        data-testid="java-status"
        className={cn('flex items-start gap-3 rounded-xl border p-3 text-sm', good ? 'tint-on-card-green-500' : 'tint-on-card-yellow-500')}
      >
        {good ? <CheckCircle2 className="mt-0.5 size-4 shrink-0 text-green-400" /> : <AlertCircle className="mt-0.5 size-4 shrink-0 text-yellow-400" />}
        <div className="min-w-0">
          <div className="font-medium">
            {auto ? (ready ? 'Bundled' : 'System') : selected.vendor} Java {selected.version}
          </div>
          <div className="truncate text-xs text-muted-foreground">
            {auto ? t(ready ? 'settings.bundledJavaManaged' : 'settings.usingSystemJava') : selected.path === 'java' ? 'System PATH' : selected.path}
          </div>
        </div>
      </div>
    );
  }
  if (isCustomPath(javaPath, list)) {
    return (
      <div data-testid="java-status" className="flex items-start gap-3 rounded-xl border tint-on-card-orange-500 p-3 text-sm">
        <FolderOpen className="mt-0.5 size-4 shrink-0 text-orange-400" />
        <div className="min-w-0">
          <div className="font-medium">
            {t('settings.customPath')}: {fileName(javaPath)}
          </div>
          <div className="truncate font-mono text-xs text-muted-foreground">{javaPath}</div>
        </div>
      </div>
    );
  }
  return (
    // As tall as the boxed forms above, which take its place once the detection has answered.
    <div data-testid="java-status" className="flex min-h-[3.875rem] items-center gap-2 text-sm text-muted-foreground">
      <span className="size-2 rounded-full bg-green-500" />
      {list.length} Java installation{list.length === 1 ? '' : 's'} detected
    </div>
  );
}

function MemorySection({ draft, totalMemoryMb }: { draft: SettingsDraft; totalMemoryMb: number }) {
  const { t } = useTranslation();
  const max = memoryMax(totalMemoryMb);
  const memory = draft.current.defaultMemory;
  return (
    <div className="flex flex-col gap-3">
      <div className="text-sm font-medium">{t('settings.defaultMemory')}</div>
      <div className="flex items-end justify-between">
        <span className="text-sm text-muted-foreground">RAM</span>
        <span data-testid="memory-value" className="text-2xl font-bold text-cv-orange">
          {gigabytes(memory)}
        </span>
      </div>
      <Slider
        label={t('settings.defaultMemory')}
        testId="memory-slider"
        min={MEMORY_MIN_MB}
        max={max}
        step={MEMORY_STEP_MB}
        value={Math.min(memory, max)}
        disabled={!draft.loaded}
        onChange={(v) => void draft.change({ defaultMemory: v }, { delayMs: SLIDER_SAVE_DELAY_MS })}
      />
      <TickLabels ticks={memoryTickLabels(memoryTicks(max))} />
      <p className="text-xs text-muted-foreground">{t('settings.memoryHint')}</p>
    </div>
  );
}

export function JavaCard({ draft, totalMemoryMb }: { draft: SettingsDraft; totalMemoryMb: number }) {
  const { t } = useTranslation();
  const facts = useJavaFacts();
  const [open, setOpen] = useState(false);
  return (
    <SettingsCard title={t('settings.javaSettings')} icon={<Cpu className="size-5 text-cv-orange" />} testId="settings-java">
      <div className="flex flex-col gap-2">
        <div className="text-sm font-medium">{t('settings.defaultJavaPath')}</div>
        <JavaSelect draft={draft} facts={facts} />
        <JavaStatus javaPath={draft.current.javaPath} facts={facts} />
      </div>
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="flex items-center justify-between rounded-xl border bg-card-row px-4 py-3 text-sm font-medium hover:bg-card-row-hover"
      >
        {t('settings.advancedJavaOptions')}
        {open ? <ChevronUp className="size-4" /> : <ChevronDown className="size-4" />}
      </button>
      <AnimatePresence initial={false}>
        {open && (
          <motion.div
            key="advanced"
            initial={{ height: 0, opacity: 0 }}
            animate={{ height: 'auto', opacity: 1 }}
            exit={{ height: 0, opacity: 0 }}
            transition={{ duration: 0.2 }}
            className="overflow-hidden"
          >
            <AdvancedJava draft={draft} facts={facts} />
          </motion.div>
        )}
      </AnimatePresence>
      <MemorySection draft={draft} totalMemoryMb={totalMemoryMb} />
    </SettingsCard>
  );
}

import { AlertTriangle, Check, Lightbulb, Loader2 } from 'lucide-react';
import { Button } from '@/components/ui/button';
import { ProgressBar } from '@/components/ui/progress-bar';
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '@/components/ui/select';
import { useTranslation } from '@/i18n/I18nProvider';
import { javaLoaders, ruleRuntimes } from '@/lib/loaders';
import { cn } from '@/lib/utils';
import { isJavaCompatible, requiredJavaMajor } from '@/lib/versions';
import { pickFiles } from '@/services/files';
import { ownRuntimeInfo, ownRuntimeName, ownRuntimePath, useSettingsStore } from '@/stores/settingsStore';
import { formJava, memoryMax, memoryTicks } from './form';
import type { ProfileEditorState, RuntimeDownloadState } from './useProfileEditor';

const lastSegment = (path: string) => path.split(/[\\/]/).pop() ?? path;

export function DownloadBar({ label, state }: { label: string; state: RuntimeDownloadState }) {
  const pct = Math.round(state.progress?.percentage ?? 0);
  return (
    <div className="space-y-1 rounded-xl border border-cv-orange/30 bg-cv-orange/5 p-3 text-xs">
      <div className="flex justify-between">
        <span>{label}</span>
        <span>{pct}%</span>
      </div>
      <ProgressBar value={pct} label={label} />
      {state.progress?.status && <div className="text-muted-foreground">{state.progress.status}</div>}
    </div>
  );
}

export function PerformanceTab({ editor }: { editor: ProfileEditorState }) {
  const { t } = useTranslation();
  const { form, setForm } = editor;
  const s = useSettingsStore();
  const java = formJava(form);
  const ownPath = java ? ownRuntimePath(s, java.own.runtime) : null;
  const ownPaths = ruleRuntimes.map((r) => ownRuntimePath(s, r)).filter(Boolean);
  const listed = s.javaInstallations.filter((j) => j.path !== s.bundledJavaPath);
  const isListed = form.javaPath === 'auto' || listed.some((j) => j.path === form.javaPath);

  let autoLabel: string;
  if (java?.rule.namesRuntime)
    autoLabel = ownPath && ownRuntimeInfo(s, java.own.runtime)?.installed ? `${ownRuntimeName(java.own.runtime)} (Recommended)` : t('settings.systemJavaAuto');
  else if (s.bundledJavaPath && s.bundledJavaInfo?.installed) autoLabel = `Bundled Java ${s.bundledJavaInfo.majorVersion || 25} JRE (Temurin) (Recommended)`;
  else autoLabel = t('settings.systemJavaAuto');

  const chosen = s.getJavaInstallation(form.javaPath);
  const max = memoryMax(editor.totalMemory);
  const ticks = memoryTicks(editor.totalMemory);

  const browse = async () => {
    try {
      const path = (await pickFiles('Select Java Executable'))?.[0] ?? null;
      if (path) setForm({ javaPath: path });
    } catch (e) {
      console.error('Failed to open file dialog:', e);
    }
  };

  return (
    <div className="space-y-5">
      <div className="space-y-2">
        <span className="text-sm font-medium">Java Version</span>
        <div className="flex gap-2">
          <Select value={form.javaPath} onValueChange={(javaPath) => setForm({ javaPath })}>
            <SelectTrigger aria-label="Java Version">
              <SelectValue placeholder="Select Java version..." />
            </SelectTrigger>
            <SelectContent>
              <SelectItem value="auto">{autoLabel}</SelectItem>
              {listed.map((j) => (
                <SelectItem key={j.path} value={j.path}>
                  {ownPaths.includes(j.path) ? `★ ${j.displayName} (Recommended)` : `${isJavaCompatible(j, form.version) ? '✓' : '⚠'} ${j.displayName}`}
                </SelectItem>
              ))}
              {!isListed && <SelectItem value={form.javaPath}>Custom: {lastSegment(form.javaPath)}</SelectItem>}
            </SelectContent>
          </Select>
          {/* Inside the editor's form: a plain button, not one that saves and closes the editor. */}
          <Button type="button" variant="outline" className="h-12" onClick={() => void browse()}>
            {t('settings.browse')}
          </Button>
        </div>
        <div className="text-xs" data-testid="java-status">
          {java?.rule.notice && form.javaPath === 'auto' && !ownPath ? (
            <span className="flex items-start gap-2 text-cv-yellow">
              <Loader2 className="mt-0.5 size-3.5 animate-spin" />
              <span>
                {java.rule.notice[0]}
                <br />
                {java.rule.notice[1]}
              </span>
            </span>
          ) : !isListed ? (
            <span>
              Custom: {lastSegment(form.javaPath)}
              <span className="block break-all text-muted-foreground">{form.javaPath}</span>
            </span>
          ) : chosen ? (
            isJavaCompatible(chosen, form.version) ? (
              <span className="flex items-center gap-1 text-success">
                <Check className="size-3.5" /> Java {chosen.majorVersion} selected — Compatible with Minecraft {form.version}
              </span>
            ) : (
              <span className="flex items-center gap-1 text-destructive">
                <AlertTriangle className="size-3.5" /> Java {chosen.majorVersion} selected — Incompatible! Minecraft {form.version} requires Java{' '}
                {requiredJavaMajor(form.version)}+
              </span>
            )
          ) : null}
        </div>
        {javaLoaders.map((l) => editor.downloadOf(l.id).active && <DownloadBar key={l.id} label={l.java.downloadingHere} state={editor.downloadOf(l.id)} />)}
      </div>

      <div className="space-y-2">
        <span className="text-sm font-medium">Allocated Memory: {(form.memory / 1024).toFixed(1)}GB</span>
        <input
          type="range"
          aria-label="Allocated Memory"
          className="w-full accent-cv-orange"
          min={1024}
          max={max}
          step={512}
          value={Math.min(form.memory, max)}
          onChange={(e) => setForm({ memory: Number(e.target.value) })}
        />
        <div className="relative h-8 text-[10px] text-muted-foreground" data-testid="memory-ticks">
          {ticks.map((tick, i) => (
            <span
              key={tick.gb}
              className={cn(
                'absolute whitespace-nowrap',
                tick.recommended && 'font-semibold text-cv-orange',
                i === ticks.length - 1 ? '-translate-x-full' : i > 0 && '-translate-x-1/2',
              )}
              style={{ left: `${tick.position * 100}%` }}
            >
              {tick.gb} GB
              {tick.recommended && <span className="block">(Recommended)</span>}
            </span>
          ))}
        </div>
      </div>

      <div className="flex items-start gap-3 rounded-xl border border-cv-orange/20 bg-cv-orange/5 p-3">
        <Lightbulb className="mt-0.5 size-4 text-cv-orange" />
        <div>
          <div className="text-sm font-medium">Performance Tip</div>
          <div className="text-xs text-muted-foreground">For best performance, allocate 4-6GB RAM and check out the Mod Presets tab!</div>
        </div>
      </div>
    </div>
  );
}

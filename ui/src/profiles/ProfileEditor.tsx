import { Loader2, X } from 'lucide-react';
import type { Account } from '@/accounts/types';
import { Button } from '@/components/ui/button';
import { ConfirmDialog } from '@/components/ui/confirm-dialog';
import { Modal } from '@/components/ui/modal';
import { ProgressBar } from '@/components/ui/progress-bar';
import { describeError } from '@/errors/classify';
import { InlineError } from '@/errors/InlineError';
import { useTranslation } from '@/i18n/I18nProvider';
import { javaLoaders } from '@/lib/loaders';
import { cn } from '@/lib/utils';
import { ModPresetsTab } from '@/profiles/ModPresetsTab';
import { useModStore } from '@/stores/modStore';
import { useProfileStore } from '@/stores/profileStore';
import { ownRuntimePath, useSettingsStore } from '@/stores/settingsStore';
import { BasicInfoTab } from './BasicInfoTab';
import { formJava, type EditorTab } from './form';
import { DownloadBar, PerformanceTab } from './PerformanceTab';
import type { ProfileEditorState } from './useProfileEditor';

const TABS: readonly [EditorTab, string][] = [
  ['basic', 'profiles.basicInfo'],
  ['performance', 'profiles.performance'],
  ['mods', 'profiles.modPresets'],
];

export function ProfileEditor({ editor, accounts, onSubmit }: { editor: ProfileEditorState; accounts: readonly Account[]; onSubmit(): void }) {
  const { t } = useTranslation();
  const { form } = editor;
  const mods = useModStore();
  const isLoading = useProfileStore((s) => s.isLoading);
  const java = formJava(form);
  const ownPath = useSettingsStore((s) => (java ? ownRuntimePath(s, java.own.runtime) : null));
  const needsRuntime = !!java && form.javaPath === 'auto' && !ownPath;
  const busy = editor.saving || mods.isInstalling;
  const downloading = javaLoaders.find((l) => editor.downloadOf(l.id).active);
  const disabled = isLoading || busy || !!downloading || needsRuntime;

  let label: React.ReactNode;
  if (busy)
    label = (
      <>
        <Loader2 className="size-4 animate-spin" />
        {editor.status || (mods.isInstalling ? 'Installing Mods...' : 'Saving...')}
      </>
    );
  else if (downloading) label = downloading.java.waiting;
  else if (needsRuntime) label = java.rule.required;
  else label = editor.editing ? 'Save Changes' : 'Create Profile';

  // Only the editor's own failure: what the mod store keeps of another dialog (the mod manager's
  // last failed JAR) is not this form's, and its retry would save the profile for nothing. A
  // failed step of the save (a loader, a preset, the profile itself) ends the save with its text,
  // so Try Again runs that save again.
  const shownError = editor.error;
  const retry = () => {
    editor.setError(null);
    mods.resetInstallState();
    onSubmit();
  };
  const progress = mods.installProgress;

  const title = editor.editing ? 'Edit Profile' : 'Create New Profile';
  // While a save runs the editor stays, as its Cancel button says.
  const close = busy ? undefined : editor.close;

  return (
    <>
      <Modal
        open={editor.open}
        onClose={close}
        title={title}
        testId="profile-editor"
        className="flex max-h-[92vh] max-w-2xl flex-col rounded-2xl border bg-cv-dark-800 shadow-xl"
        onSubmit={(e) => {
          e.preventDefault();
          onSubmit();
        }}
      >
        <div className="flex items-center justify-between border-b px-6 py-4">
          <h2 className="text-xl font-bold">{title}</h2>
          <button type="button" aria-label="Close" onClick={close} disabled={busy} className="text-muted-foreground hover:text-white disabled:opacity-50">
            <X className="size-5" />
          </button>
        </div>
        <div role="tablist" className="flex gap-1 border-b px-6">
          {TABS.map(([id, key]) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={editor.tab === id}
              onClick={() => editor.setTab(id)}
              className={cn(
                '-mb-px border-b-2 px-3 py-2.5 text-sm font-medium',
                editor.tab === id ? 'border-cv-orange text-cv-orange' : 'border-transparent text-muted-foreground hover:text-white',
              )}
            >
              {t(key)}
            </button>
          ))}
        </div>
        <div className="flex-1 overflow-y-auto px-6 py-5">
          {editor.tab === 'basic' && <BasicInfoTab editor={editor} accounts={accounts} />}
          {editor.tab === 'performance' && <PerformanceTab editor={editor} />}
          {editor.tab === 'mods' && <ModPresetsTab form={form} setForm={editor.setForm} />}
          <div className="mt-4 space-y-2">
            {java && editor.downloadOf(java.loader).active && <DownloadBar label={java.rule.downloading} state={editor.downloadOf(java.loader)} />}
          </div>
        </div>
        <div className="space-y-3 border-t px-6 py-4">
          {mods.isInstalling && (
            <div className="space-y-1 text-xs" data-testid="install-strip">
              <div className="flex justify-between">
                <span>{progress?.status || 'Preparing installation...'}</span>
                <span>{progress?.current ?? 0}%</span>
              </div>
              {progress?.item && <div className="text-muted-foreground">{progress.item}</div>}
              <ProgressBar value={progress?.current ?? 0} label={progress?.status || 'Preparing installation...'} />
            </div>
          )}
          {shownError && (
            <div data-testid="editor-error">
              <InlineError error={shownError} onRetry={retry} />
              {!describeError(shownError).isDirectMessage && (
                <p className="mt-1 break-words px-3 text-xs text-muted-foreground" data-testid="editor-error-text">
                  {shownError}
                </p>
              )}
            </div>
          )}
          <div className="flex justify-end gap-2">
            <Button type="button" variant="secondary" onClick={editor.close} disabled={busy}>
              {t('common.cancel')}
            </Button>
            <Button type="submit" className="btn-primary-action min-w-40" disabled={disabled} data-testid="profile-save">
              {label}
            </Button>
          </div>
        </div>
      </Modal>
      <ConfirmDialog
        isOpen={!!editor.replaceQuestion}
        variant="warning"
        title={t('profiles.replaceMods.title')}
        description={t('profiles.replaceMods.confirm', { count: editor.replaceQuestion?.count ?? 0 })}
        confirmText={t('profiles.replaceMods.confirmButton')}
        cancelText={t('common.cancel')}
        onClose={() => editor.replaceQuestion?.answer(false)}
        onConfirm={() => editor.replaceQuestion?.answer(true)}
      />
    </>
  );
}

import * as Dialog from '@radix-ui/react-dialog';
import { AlertTriangle, Check, Copy, FolderOpen } from 'lucide-react';
import { useEffect, useState } from 'react';
import { Button } from '@/components/ui/button';
import { useTranslation } from '@/i18n/I18nProvider';
import type { GameCrashInfo } from '@/bridge/commandMap.generated';

export const COPIED_MS = 2000;
const CAUSES = ['cause1', 'cause2', 'cause3', 'cause4', 'cause5', 'cause6'] as const;

export interface CrashDialogProps {
  crash: GameCrashInfo | null;
  onClose(): void;
  /** Where the focus goes when the dialog closes (it opened by itself, from no control). */
  returnFocus?(): void;
  onOpenLogs(): void;
}

export function CrashDialog({ crash, onClose, onOpenLogs, returnFocus }: CrashDialogProps) {
  const { t } = useTranslation();
  const [copied, setCopied] = useState(false);
  const log = crash?.logTail || null;

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  const copy = () => {
    if (!log) return;
    navigator.clipboard.writeText(log).then(
      () => setCopied(true),
      () => {},
    );
  };

  return (
    <Dialog.Root open={!!crash} onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-[150] bg-black/80 data-[state=open]:animate-fadeIn" />
        <Dialog.Content
          data-testid="crash-dialog"
          onCloseAutoFocus={(e) => {
            if (!returnFocus) return;
            e.preventDefault();
            returnFocus();
          }}
          className="fixed left-1/2 top-1/2 z-[150] flex max-h-[90vh] w-[min(46rem,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2 flex-col gap-4 rounded-xl border bg-cv-dark-800 p-6 shadow-2xl"
        >
          <Dialog.Title className="flex items-center gap-2 text-lg font-semibold">
            <AlertTriangle className="size-5 text-red-500" />
            {t('home.crash.title')}
          </Dialog.Title>
          <Dialog.Description asChild>
            <div className="text-sm text-muted-foreground">
              <p>
                {t('home.crash.exitedWith')}{' '}
                <code data-testid="crash-exit-code" className="rounded bg-cv-dark-600 px-1.5 py-0.5 font-mono text-foreground">
                  {crash?.exitCode}
                </code>
                {t('home.crash.commonCauses')}
              </p>
              <ul className="mt-2 list-disc space-y-1 pl-5">
                {CAUSES.map((c) => (
                  <li key={c}>{t(`home.crash.${c}`)}</li>
                ))}
              </ul>
            </div>
          </Dialog.Description>
          <div className="flex flex-wrap items-center justify-between gap-2">
            <span data-testid="crash-log-label" className="font-mono text-xs text-muted-foreground">
              {t(crash?.logSource === 'output' ? 'home.crash.outputLabel' : 'home.crash.logLabel')}
            </span>
            <div className="flex gap-2">
              <Button variant="outline" size="sm" onClick={copy} disabled={!log}>
                {copied ? <Check className="size-3.5 text-success" /> : <Copy className="size-3.5" />}
                {copied ? t('home.crash.copied') : t('home.crash.copyLog')}
              </Button>
              <Button variant="outline" size="sm" onClick={onOpenLogs}>
                <FolderOpen className="size-3.5" />
                {t('home.crash.openLogsFolder')}
              </Button>
            </div>
          </div>
          {log ? (
            <pre
              data-testid="crash-log"
              tabIndex={0}
              className="max-h-[30vh] min-h-16 overflow-y-auto whitespace-pre-wrap break-words rounded-lg bg-cv-dark-900 p-3 font-mono text-xs text-muted-foreground select-text"
            >
              {log}
            </pre>
          ) : (
            <p className="italic text-muted-foreground">{t('home.crash.noLog')}</p>
          )}
          <div className="flex justify-end">
            <Dialog.Close asChild>
              <Button>{t('home.crash.close')}</Button>
            </Dialog.Close>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

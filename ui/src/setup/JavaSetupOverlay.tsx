import { AnimatePresence, motion } from 'motion/react';
import { AlertCircle, AlertTriangle, Check, CheckCircle2, Download, Loader2, Package, RefreshCw, Sparkles } from 'lucide-react';
import { useEffect, type ReactNode } from 'react';
import { firstPageDrawn } from '@/app/startCover';
import { useTranslation } from '@/i18n/I18nProvider';
import { cn } from '@/lib/utils';
import { SetupScene } from './SetupScene';
import { useJavaSetup, type JavaSetup } from './useJavaSetup';

export interface JavaSetupOverlayProps {
  /** Called once the set-up is over, with the path of the Java it installed, if any. */
  onComplete(javaPath?: string): void;
}

function Backdrop({ children, testId }: { children: ReactNode; testId: string }) {
  return (
    <div
      data-testid={testId}
      className="fixed inset-0 z-[60] flex items-center justify-center overflow-hidden bg-gradient-to-br from-cv-dark-800 via-black to-cv-dark-800 px-6"
    >
      {children}
    </div>
  );
}

function LauncherTile({ className, children }: { className?: string; children?: ReactNode }) {
  return (
    <div className={cn('relative flex size-20 items-center justify-center rounded-2xl bg-gradient-to-br from-cv-orange to-cv-yellow', className)}>
      {children ?? <img src="/favicon.png" alt="" className="size-12" />}
    </div>
  );
}

function Checking() {
  const { t } = useTranslation();
  return (
    <Backdrop testId="java-setup-checking">
      <div className="flex flex-col items-center gap-5">
        <motion.div
          animate={{ boxShadow: ['0 0 24px oklch(75% 0.18 45 / 30%)', '0 0 48px oklch(75% 0.18 45 / 60%)', '0 0 24px oklch(75% 0.18 45 / 30%)'] }}
          transition={{ duration: 2.5, repeat: Infinity, ease: 'easeInOut' }}
          className="rounded-2xl"
        >
          <LauncherTile />
        </motion.div>
        <h1 className="text-2xl font-bold">Corvalith</h1>
        <div className="flex items-center gap-2 text-sm text-muted-foreground">
          <span className="size-2 animate-pulse rounded-full bg-cv-orange" />
          {t('setup.initializing')}
        </div>
      </div>
    </Backdrop>
  );
}

function OrbitDots() {
  return (
    <motion.div className="absolute -inset-3" animate={{ rotate: 360 }} transition={{ duration: 3, repeat: Infinity, ease: 'linear' }}>
      {[0, 120, 240].map((deg) => (
        <span
          key={deg}
          className="absolute left-1/2 top-1/2 size-2 rounded-full bg-cv-yellow shadow-[0_0_8px_var(--color-cv-yellow)]"
          style={{ transform: `rotate(${deg}deg) translateY(-3.1rem)` }}
        />
      ))}
    </motion.div>
  );
}

function Progressing({ setup }: { setup: JavaSetup }) {
  const { t } = useTranslation();
  const complete = setup.screen === 'complete';
  const percentage = Math.round(setup.progress?.percentage ?? 0);
  const stage = setup.progress?.stage;
  let status: ReactNode;
  if (complete) {
    status = (
      <span className="flex items-center gap-2 text-success">
        <CheckCircle2 className="size-4" />
        {t('setup.ready')}
      </span>
    );
  } else if (setup.retrying) {
    status = (
      <span data-testid="java-setup-retrying" className="flex items-center gap-2 text-amber-300">
        <RefreshCw className="size-4 text-amber-400" />
        {t('setup.retrying', { attempt: setup.retrying.attempt, attempts: setup.retrying.attempts })}
      </span>
    );
  } else if (stage === 'downloading') {
    status = (
      <span className="flex items-center gap-2">
        <Download className="size-4 text-cv-orange" />
        {t('setup.downloadingComponents')}
      </span>
    );
  } else if (stage === 'extracting') {
    status = (
      <span className="flex items-center gap-2">
        <Package className="size-4 text-cv-orange" />
        {t('setup.installingComponents')}
      </span>
    );
  } else {
    status = (
      <span className="flex items-center gap-2">
        <Sparkles className="size-4 text-cv-orange" />
        {t('setup.preparingLauncher')}
      </span>
    );
  }

  return (
    <Backdrop testId={complete ? 'java-setup-complete' : 'java-setup-downloading'}>
      <SetupScene />
      <motion.div
        initial={{ opacity: 0, y: 16 }}
        animate={{ opacity: 1, y: 0 }}
        className="relative w-full max-w-md rounded-2xl border bg-cv-dark-800/90 p-8 text-center shadow-2xl backdrop-blur"
      >
        <div className="mx-auto mb-6 flex justify-center">
          <AnimatePresence mode="wait">
            {complete ? (
              <motion.div key="done" initial={{ scale: 0 }} animate={{ scale: 1 }} transition={{ type: 'spring', stiffness: 260, damping: 15 }}>
                <LauncherTile className="from-green-500 to-emerald-400">
                  <Check className="size-10 text-black" strokeWidth={3} />
                </LauncherTile>
              </motion.div>
            ) : (
              <motion.div key="busy" className="relative" exit={{ scale: 0.8, opacity: 0 }}>
                <LauncherTile />
                <OrbitDots />
              </motion.div>
            )}
          </AnimatePresence>
        </div>
        <h1 className="text-2xl font-bold">{complete ? t('setup.allSet') : t('setup.gettingReady')}</h1>
        <p className="mt-1 text-sm text-muted-foreground">{complete ? t('setup.launchReady') : t('setup.firstTimeSetup')}</p>
        <div className="mt-6 flex items-center justify-between text-sm">
          {status}
          {!complete && setup.progress && <span className="font-mono text-cv-orange">{percentage}%</span>}
        </div>
        {complete ? (
          <div className="mt-4 flex items-center justify-center gap-2 text-sm text-muted-foreground">
            <Loader2 className="size-4 animate-spin" />
            {t('setup.launchingIn')}
          </div>
        ) : (
          <>
            <div
              role="progressbar"
              aria-label={t('setup.gettingReady')}
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={percentage}
              className="mt-3 h-2 overflow-hidden rounded-full bg-cv-dark-600"
            >
              <motion.div
                className="h-full rounded-full bg-gradient-to-r from-cv-orange to-cv-yellow"
                animate={{ width: `${percentage}%` }}
                transition={{ duration: 0.3 }}
              />
            </div>
            {setup.retrying ? (
              <div className="mt-4">
                {setup.retrying.lastError && (
                  <p data-testid="java-setup-last-error" className="break-words text-xs text-amber-200/80 select-text">
                    {t('setup.lastError', { error: setup.retrying.lastError })}
                  </p>
                )}
                <button type="button" onClick={setup.skip} className="mt-3 text-xs text-muted-foreground underline hover:text-foreground">
                  {t('setup.skipAnyway')}
                </button>
              </div>
            ) : (
              <p className="mt-4 text-xs text-muted-foreground">⚡ {setup.funMessage} ⚡</p>
            )}
          </>
        )}
        <p className="mt-6 text-xs text-muted-foreground">{complete ? t('setup.enjoyCorvalith') : t('setup.oneTimeSetup')}</p>
      </motion.div>
    </Backdrop>
  );
}

/** The card of the failure and warning screens: a coloured border, an icon and a heading. */
function NoticeCard({ testId, border, icon, title, children }: { testId: string; border: string; icon: ReactNode; title: string; children: ReactNode }) {
  return (
    <Backdrop testId={testId}>
      <motion.div
        initial={{ opacity: 0, scale: 0.96 }}
        animate={{ opacity: 1, scale: 1 }}
        className={cn('w-full max-w-lg rounded-2xl border bg-cv-dark-800 p-7 shadow-2xl', border)}
      >
        <div className="flex items-center gap-3">
          {icon}
          <h1 className="text-xl font-bold">{title}</h1>
        </div>
        {children}
      </motion.div>
    </Backdrop>
  );
}

const amberNote = 'mt-4 rounded-lg border border-amber-500/30 bg-amber-500/10 p-3 text-sm text-amber-200';
const primary = 'btn-primary-action w-full rounded-lg px-4 py-2.5';

function DownloadFailed({ setup }: { setup: JavaSetup }) {
  const { t } = useTranslation();
  return (
    <NoticeCard
      testId="java-setup-failed"
      border="border-destructive/50"
      icon={<AlertCircle className="size-7 shrink-0 text-destructive" />}
      title={t('setup.downloadFailed')}
    >
      {setup.error && (
        <pre className="mt-4 max-h-40 overflow-auto whitespace-pre-wrap break-words rounded-lg bg-cv-dark-900 p-3 font-mono text-xs text-red-300 select-text">
          {setup.error}
        </pre>
      )}
      <p className={amberNote}>{t('setup.antivirusNote')}</p>
      <button type="button" onClick={setup.retry} className={cn(primary, 'mt-5')}>
        {t('setup.retry')}
      </button>
      <div className="mt-5 border-t pt-4 text-center">
        <p className="text-sm text-red-400">{t('setup.skipSupportWarning')}</p>
        <button type="button" onClick={setup.skip} className="mt-2 text-xs text-muted-foreground underline hover:text-foreground">
          {t('setup.skipAnyway')}
        </button>
      </div>
    </NoticeCard>
  );
}

function NoJavaWarning({ setup }: { setup: JavaSetup }) {
  const { t } = useTranslation();
  return (
    <NoticeCard
      testId="java-setup-no-java"
      border="border-amber-500/50"
      icon={<AlertTriangle className="size-7 shrink-0 text-amber-400" />}
      title={t('setup.noJavaTitle')}
    >
      <p className="mt-3 text-sm text-muted-foreground">{t('setup.noJavaDesc')}</p>
      <p className={amberNote}>{t('setup.noJavaWarningDetail')}</p>
      <div className="mt-5 flex flex-col gap-2">
        <button type="button" onClick={setup.downloadJava} className={primary}>
          {t('setup.downloadJava')}
        </button>
        <button type="button" onClick={setup.continueWithoutJava} className="w-full rounded-lg border px-4 py-2.5 text-sm hover:bg-cv-dark-600">
          {t('setup.continueWithoutJava')}
        </button>
      </div>
    </NoticeCard>
  );
}

/** Makes sure at every start that the game will have a Java runtime. */
export default function JavaSetupOverlay({ onComplete }: JavaSetupOverlayProps) {
  const setup = useJavaSetup(onComplete);
  // Past its check the set-up shows the player something: the start's screen gives way to it.
  const past = setup.screen !== 'checking';
  useEffect(() => {
    if (past) firstPageDrawn();
  }, [past]);
  switch (setup.screen) {
    case 'checking':
      return <Checking />;
    case 'downloading':
    case 'complete':
      return <Progressing setup={setup} />;
    case 'download-failed':
      return <DownloadFailed setup={setup} />;
    case 'no-java-warning':
      return <NoJavaWarning setup={setup} />;
  }
}

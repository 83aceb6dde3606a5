// Card 5 of the Settings page: the diagnostic report and the Java test launch. Its texts are
// English in every language.
import { AlertTriangle, Check, CheckCircle2, Copy, Loader2, Stethoscope } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { Button } from '@/components/ui/button';
import { failureText } from '@/lib/failure';
import { cn } from '@/lib/utils';
import { testJavaLaunch } from '@/services/java';
import { sendTestException } from '@/services/telemetry';
import { ErrorBox, SettingsCard } from './controls';
import type { JavaTestResult } from '@/bridge/commandMap.generated';

export const COPIED_MS = 2000;

function DiagnosticReport() {
  const [sending, setSending] = useState(false);
  const [reportId, setReportId] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(copiedTimer.current), []);

  const send = async () => {
    setSending(true);
    setReportId(null);
    setError(null);
    try {
      setReportId(await sendTestException());
    } catch (e) {
      setError(failureText(e));
    } finally {
      setSending(false);
    }
  };
  const copy = async (id: string) => {
    try {
      await navigator.clipboard.writeText(id);
    } catch {
      return;
    }
    clearTimeout(copiedTimer.current);
    setCopied(true);
    copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  return (
    <div className="flex flex-col gap-3">
      <p className="text-sm text-muted-foreground">
        Send a diagnostic report to the Corvalith team. This captures your hardware specs, network connectivity, and system info so we can investigate issues
        without asking for details.
      </p>
      {error && <ErrorBox testId="report-error">{error}</ErrorBox>}
      {reportId ? (
        <>
          <div data-testid="report-sent" className="flex flex-col gap-2 rounded-xl border border-green-500/30 bg-green-500/10 p-4">
            <div className="flex items-center gap-2 font-medium text-green-400">
              <CheckCircle2 className="size-4" />
              Diagnostic report sent!
            </div>
            <div className="text-sm text-muted-foreground">Share this ID on Discord so we can find your report:</div>
            <div className="flex items-center gap-2">
              <code
                data-testid="report-id"
                className="min-w-0 flex-1 select-all truncate rounded-lg border bg-card-well px-3 py-2 font-mono text-sm"
                onClick={(e) => window.getSelection()?.selectAllChildren(e.currentTarget)}
              >
                {reportId}
              </code>
              <Button variant="outline" size="icon" aria-label="Copy" onClick={() => void copy(reportId)}>
                {copied ? <Check className="size-4 text-green-400" /> : <Copy className="size-4" />}
              </Button>
            </div>
            {copied && <div className="text-xs text-green-400">Copied!</div>}
          </div>
          <Button
            variant="outline"
            className="w-full"
            onClick={() => {
              setReportId(null);
              setError(null);
            }}
          >
            Send another report
          </Button>
        </>
      ) : (
        <Button className="w-full" disabled={sending} onClick={() => void send()}>
          {sending && <Loader2 className="size-4 animate-spin" />}
          {sending ? 'Sending diagnostic data...' : 'Send Diagnostic Report'}
        </Button>
      )}
    </div>
  );
}

function JavaTest() {
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<JavaTestResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  const run = async () => {
    setRunning(true);
    setResult(null);
    setError(null);
    try {
      setResult(await testJavaLaunch());
    } catch (e) {
      setError(failureText(e));
    } finally {
      setRunning(false);
    }
  };
  const firstStderr = result?.stderr?.split('\n')[0];
  return (
    <div className="flex flex-col gap-3">
      <p className="text-sm text-muted-foreground">
        Test whether Java can actually be executed — runs <code className="rounded bg-cv-dark-900/60 px-1 font-mono text-xs">java -version</code> using the
        exact same path and process flags as the real game launch.
      </p>
      {error && <ErrorBox testId="java-test-error">{error}</ErrorBox>}
      {result && (
        <div
          data-testid="java-test-result"
          className={cn(
            'flex flex-col gap-1 rounded-xl border p-4',
            result.success ? 'border-green-500/30 bg-green-500/10' : 'border-destructive/30 bg-destructive/10',
          )}
        >
          <div className={cn('flex items-center gap-2 font-medium', result.success ? 'text-green-400' : 'text-red-400')}>
            {result.success ? <CheckCircle2 className="size-4" /> : <AlertTriangle className="size-4" />}
            {result.success ? 'Java launched successfully' : 'Java launch failed'}
          </div>
          <div className="break-all font-mono text-xs">path: {result.javaPath}</div>
          {result.exitCode != null && <div className="font-mono text-xs">exit: {result.exitCode}</div>}
          {result.spawnError && <div className="break-all font-mono text-xs text-red-400">{result.spawnError}</div>}
          {firstStderr && <div className="break-all font-mono text-xs text-muted-foreground">{firstStderr}</div>}
          <div className="font-mono text-xs">CREATE_NO_WINDOW: {result.usedCreateNoWindow ? 'on' : 'off'}</div>
        </div>
      )}
      <Button variant="outline" className="w-full" disabled={running} onClick={() => void run()}>
        {running && <Loader2 className="size-4 animate-spin" />}
        {running ? 'Running java -version...' : 'Test Java Launch'}
      </Button>
    </div>
  );
}

export function DiagnosticsCard() {
  return (
    <SettingsCard
      title={<span className="text-cv-orange">Client Diagnostics</span>}
      icon={<Stethoscope className="size-5 text-cv-orange" />}
      testId="settings-diagnostics"
    >
      <DiagnosticReport />
      <div className="h-px bg-border" />
      <JavaTest />
    </SettingsCard>
  );
}

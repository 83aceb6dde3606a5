import type { DownloadProgress } from '@/bridge/commandMap.generated';
import { failureText } from '@/lib/failure';

export type ErrorCategory = 'timeout' | 'network' | 'disk' | 'download' | 'java' | 'auth' | 'profile' | 'validation' | 'refusal' | 'unknown';

interface Rule {
  readonly pattern: RegExp;
  readonly category: ErrorCategory;
  /** Key stem under `errors`; the validation rule shows the failure text itself. */
  readonly stem: string;
  readonly canRetry: boolean;
}

// Tried in this order; the first match decides. "." stops at a line break, so a rule matches
// within one line of the text. The system's own cause (a full disk, a refused write, a proxy's
// refusal, a file the server does not have) comes before the generic advice that wraps it
// ("... check your internet connection"), and "os error 2" is that error alone, not 28 or 20.
const RULES: readonly Rule[] = [
  { pattern: /proxy .*refused the credentials|proxy authentication required|http\D{0,8}407\b/i, category: 'network', stem: 'proxyRefused', canRetry: false },
  { pattern: /no space left|disk.*full|not enough.*space|quota exceeded/i, category: 'disk', stem: 'diskFull', canRetry: false },
  {
    pattern: /failed to create.*directory|permission denied|access denied|read-only file system/i,
    category: 'disk',
    stem: 'permissionDenied',
    canRetry: false,
  },
  { pattern: /http\D{0,8}404\b|404 not found|not found on the server/i, category: 'download', stem: 'notFound', canRetry: false },
  {
    pattern: /connection.*timed?\s*out|timed?\s*out.*connection|server.*slow.*unreachable|connection stalled/i,
    category: 'timeout',
    stem: 'connectionTimeout',
    canRetry: true,
  },
  { pattern: /failed to connect|connection.*refused|network.*unreachable|no internet/i, category: 'network', stem: 'connectionFailed', canRetry: true },
  { pattern: /network.*filter.*detected|blocking.*downloads|whitelist/i, category: 'network', stem: 'networkBlocked', canRetry: true },
  { pattern: /check your internet connection/i, category: 'network', stem: 'checkInternet', canRetry: true },
  { pattern: /failed to open.*temp.*file|os error 2\b|file.*not found|cannot find.*file/i, category: 'disk', stem: 'tempFileFailed', canRetry: true },
  { pattern: /download incomplete.*libraries.*assets.*failed/i, category: 'download', stem: 'downloadIncomplete', canRetry: true },
  { pattern: /download.*failed.*retries|failed.*download.*retries/i, category: 'download', stem: 'downloadFailed', canRetry: true },
  { pattern: /sha1.*mismatch|hash.*verification|checksum.*failed/i, category: 'download', stem: 'hashMismatch', canRetry: true },
  { pattern: /http.*416|range not satisfiable/i, category: 'download', stem: 'resumeFailed', canRetry: true },
  { pattern: /failed.*download.*java|java.*download.*failed/i, category: 'java', stem: 'javaDownloadFailed', canRetry: true },
  { pattern: /java.*not found|no java|java.*required/i, category: 'java', stem: 'javaNotFound', canRetry: false },
  { pattern: /authentication.*expired|token.*expired|re-authenticate/i, category: 'auth', stem: 'authExpired', canRetry: false },
  { pattern: /profile.*already exists/i, category: 'profile', stem: 'profileExists', canRetry: false },
  { pattern: /please enter|please select|is required|cannot be empty|must be|invalid.*format/i, category: 'validation', stem: 'validation', canRetry: false },
];

const INCOMPLETE = RULES.find((r) => r.stem === 'downloadIncomplete')!;

/** What a download failure was, as the backend names it beside its text. */
export type FailureKind = NonNullable<DownloadProgress['error_kind']>;

// The rule each kind is shown by; null where no rule has a title for it, and the failure shows
// as one that no rule knows (a batch's as the batch's own).
const KIND_STEMS: Readonly<Record<FailureKind, string | null>> = {
  proxy_refused: 'proxyRefused',
  disk_full: 'diskFull',
  no_permission: 'permissionDenied',
  not_found: 'notFound',
  timeout: 'connectionTimeout',
  unreachable: 'connectionFailed',
  file_missing: 'tempFileFailed',
  digest_mismatch: 'hashMismatch',
  connection_lost: null,
  size_mismatch: null,
  http_status: null,
  disk: null,
  request: null,
};

// A batch's first line only says that files failed (and to check the connection, whatever the
// cause); the lines under it give each file's own failure, and the first rule any of them
// meets decides.
const BATCH_SUMMARY = /^Download incomplete: /;

// A text that reaches the page without its kind (an older answer, a command that reports in words
// only: the metadata requests, the mod and loader installs) is read by the rules above.
function ruleOf(text: string, kind?: FailureKind): Rule | undefined {
  if (kind) {
    const stem = KIND_STEMS[kind];
    if (stem) return RULES.find((r) => r.stem === stem);
    return BATCH_SUMMARY.test(text) ? INCOMPLETE : undefined;
  }
  if (BATCH_SUMMARY.test(text)) {
    const causes = text
      .split('\n')
      .slice(1)
      .map((line) => RULES.findIndex((r) => r.pattern.test(line)))
      .filter((i) => i >= 0);
    return causes.length ? RULES[Math.min(...causes)] : INCOMPLETE;
  }
  return RULES.find((r) => r.pattern.test(text));
}

// The launcher's own refusals that no rule above knows and that already say what to do (choose
// another Java, wait for a download, pick another version): shown as they stand, without the
// unknown error's advice to clear the cache and a Try Again that can only be refused again.
const REFUSAL =
  /^Incompatible Java version\.|\brequires (Java|Minecraft|a full JDK)\b|^No Fabric loader versions found|^Maximum of \d+ \w+ reached|^Game is already running|^Another download is already in progress/i;

// Downloads that failed at their first attempt (a 404, a wrong digest) say so themselves, unlike
// the retried ones the rules know: shown as they stand, and worth another try.
const FINAL_DOWNLOAD = /^Failed to download client JAR: |^Download failed: /;

export interface Classification {
  category: ErrorCategory;
  title: string;
  message: string;
  suggestion: string;
  canRetry: boolean;
  /** The title is the failure text itself (validation and refusals always). */
  direct?: boolean;
}

export interface ErrorDescription extends Omit<Classification, 'category' | 'direct'> {
  recoverySteps: readonly string[];
  rawError: string;
  /** The title is the failure text itself, not a key. */
  isDirectMessage: boolean;
}

export const RECOVERY_STEPS = ['errors.recovery.step1', 'errors.recovery.step2', 'errors.recovery.step3'] as const;

/**
 * A failure told in a text of the caller's own (Play's "Download failed. Please try again.")
 * whose cause is another text (the download's own): the rules read the cause, and the caller's
 * text is the title where none of them knows it.
 */
export interface FailureWithCause {
  readonly text: string;
  readonly cause: string;
  /** The cause's kind, where the backend named it. */
  readonly kind?: FailureKind;
}

export function withCause(text: string, cause: string, kind?: FailureKind | null): FailureWithCause {
  return kind ? { text, cause, kind } : { text, cause };
}

/** A failure's text with its kind, where the backend named it: read by the kind, shown by the text. */
export interface KindedFailure {
  readonly message: string;
  readonly kind: FailureKind;
}

// A kind this page does not know (a newer backend's) counts as none: the text is read.
function isKinded(failure: unknown): failure is KindedFailure {
  if (!failure || typeof failure !== 'object') return false;
  const { message, kind } = failure as KindedFailure;
  return typeof message === 'string' && typeof kind === 'string' && Object.hasOwn(KIND_STEMS, kind);
}

function hasCause(failure: unknown): failure is FailureWithCause {
  return (
    !!failure &&
    typeof failure === 'object' &&
    typeof (failure as FailureWithCause).text === 'string' &&
    typeof (failure as FailureWithCause).cause === 'string'
  );
}

/** The text a failure shows as its own: the cause's where it has one. */
export function rawFailureText(failure: unknown): string {
  return hasCause(failure) ? failure.cause : failureText(failure);
}

export function classifyError(failure: unknown): Classification {
  if (hasCause(failure)) {
    const c = classifyError(failure.kind ? { message: failure.cause, kind: failure.kind } : failure.cause);
    return c.category === 'unknown' ? { category: 'download', title: failure.text, message: '', suggestion: '', canRetry: true, direct: true } : c;
  }
  const text = failureText(failure);
  const rule = ruleOf(text, isKinded(failure) ? failure.kind : undefined);
  if (!rule) {
    if (REFUSAL.test(text)) return { category: 'refusal', title: text, message: '', suggestion: '', canRetry: false };
    if (FINAL_DOWNLOAD.test(text)) return { category: 'download', title: text, message: '', suggestion: '', canRetry: true, direct: true };
    return { category: 'unknown', title: 'errors.unknown.title', message: 'errors.unknown.message', suggestion: 'errors.unknown.suggestion', canRetry: true };
  }
  if (rule.category === 'validation') {
    return { category: 'validation', title: text, message: '', suggestion: 'errors.validation.suggestion', canRetry: false };
  }
  const s = `errors.${rule.stem}`;
  return { category: rule.category, title: `${s}.title`, message: `${s}.message`, suggestion: `${s}.suggestion`, canRetry: rule.canRetry };
}

const CONNECTION_KINDS: ReadonlySet<FailureKind> = new Set(['timeout', 'unreachable', 'connection_lost', 'proxy_refused']);

/** Whether a failure means the connection to the server failed or broke off: by its kind, else by its text. */
export function isConnectionFailure(kind: FailureKind | undefined, text: string): boolean {
  if (kind && Object.hasOwn(KIND_STEMS, kind)) return CONNECTION_KINDS.has(kind);
  return ['network', 'timeout'].includes(classifyError(text).category);
}

export function describeError(failure: unknown): ErrorDescription {
  const c = classifyError(failure);
  return {
    title: c.title,
    message: c.message,
    suggestion: c.suggestion,
    canRetry: c.canRetry,
    recoverySteps: RECOVERY_STEPS,
    rawError: rawFailureText(failure),
    isDirectMessage: c.direct === true || c.category === 'validation' || c.category === 'refusal',
  };
}

export function isRetryableError(failure: unknown): boolean {
  return classifyError(failure).canRetry;
}

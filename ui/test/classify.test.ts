// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { classifyError, describeError, isRetryableError, withCause, type FailureKind } from '@/errors/classify';
import { failureNotice } from '@/errors/notice';

describe('error classification', () => {
  it.each([
    ['Failed to connect - check your internet connection', 'network', 'connectionFailed', true],
    ['Download timed out - connection may be unstable', 'timeout', 'connectionTimeout', true],
    ['Network filter detected', 'network', 'networkBlocked', true],
    ['Please check your internet connection', 'network', 'checkInternet', true],
    ['Failed to open temp file: os error 2', 'disk', 'tempFileFailed', true],
    ['Failed to create data directory: Permission denied', 'disk', 'permissionDenied', false],
    ['write failed: No space left on device', 'disk', 'diskFull', false],
    ['Download incomplete: 3 libraries and 2 assets failed', 'download', 'downloadIncomplete', true],
    ['Download failed after 4 retries', 'download', 'downloadFailed', true],
    ['SHA1 mismatch for client.jar', 'download', 'hashMismatch', true],
    ['HTTP 416 Range Not Satisfiable', 'download', 'resumeFailed', true],
    ['Failed to download Java runtime', 'java', 'javaDownloadFailed', true],
    ["Java not found. Please install Java 17 or later and ensure it's in your PATH.", 'java', 'javaNotFound', false],
    ['Token expired, please re-authenticate', 'auth', 'authExpired', false],
    ["A profile with the name 'Survival' already exists", 'profile', 'profileExists', false],
    ['Command get_version_manifest is not built yet', 'unknown', 'unknown', true],
    ['something odd', 'unknown', 'unknown', true],
    // The downloads' own texts: the system's cause before the advice that wraps it.
    ['Failed to download client JAR: HTTP error: 404 Not Found (downloaded 0 bytes)', 'download', 'notFound', false],
    ['Failed to fetch version details: Primary: http://127.0.0.1:9/v1/packages/1.12.2.json: HTTP 404 Not Found. Check your internet connection.', 'download', 'notFound', false],
    ['Failed to download client JAR after multiple retries: Failed to connect - check your internet connection (downloaded 404 bytes)', 'network', 'connectionFailed', true],
    ['Failed to download client JAR after multiple retries: Write error: No space left on device (os error 28). Free some space and try again.', 'disk', 'diskFull', false],
    ['Failed to open temp file for resume: Disk quota exceeded (os error 122)', 'disk', 'diskFull', false],
    ['Failed to create temp file: Read-only file system (os error 30)', 'disk', 'permissionDenied', false],
    ['Failed to open temp file for resume: Permission denied (os error 13)', 'disk', 'permissionDenied', false],
    ['Failed to fetch version details: The proxy 127.0.0.1:3128 refused the credentials. Check your internet connection.', 'network', 'proxyRefused', false],
    ['Connection stalled: 12 bytes/sec (minimum: 100)', 'timeout', 'connectionTimeout', true],
    ['Failed to fetch version details: Primary: Network filter detected: Your network may be blocking access to x', 'network', 'networkBlocked', true],
    // A batch: its summary says to check the connection whatever happened; its lines say what did.
    [
      "Download incomplete: 2 libraries and 0 assets failed to download. Check your internet connection and try again.\n  Library 'a': Failed after 4 attempts: Failed to connect\n  Library 'b': Failed after 4 attempts: Write error: No space left on device (os error 28)",
      'disk',
      'diskFull',
      false,
    ],
    ["Download incomplete: 0 libraries and 1 assets failed to download. Check your internet connection and try again.\n  Asset 'ab12': Failed after 4 attempts: HTTP 404 Not Found", 'download', 'notFound', false],
    ["Download incomplete: 0 libraries and 1 assets failed to download. Check your internet connection and try again.\n  Asset 'ab12': Failed after 4 attempts: HTTP 503 Service Unavailable", 'download', 'downloadIncomplete', true],
  ])('%s → %s/%s', (text, category, stem, retry) => {
    const c = classifyError(text);
    expect(c.category).toBe(category);
    expect(c.title).toBe(`errors.${stem}.title`);
    expect(c.suggestion).toBe(`errors.${stem}.suggestion`);
    expect(c.canRetry).toBe(retry);
  });

  // The kind the backend names decides; the text is only shown. The texts here mean nothing to the
  // rules, or would mislead them.
  const PLAY = 'Download failed. Please try again.';
  it.each([
    ['proxy_refused', 'network', 'proxyRefused', false],
    ['disk_full', 'disk', 'diskFull', false],
    ['no_permission', 'disk', 'permissionDenied', false],
    ['not_found', 'download', 'notFound', false],
    ['timeout', 'timeout', 'connectionTimeout', true],
    ['unreachable', 'network', 'connectionFailed', true],
    ['file_missing', 'disk', 'tempFileFailed', true],
    ['digest_mismatch', 'download', 'hashMismatch', true],
  ] as const)('the kind %s → %s/%s', (kind, category, stem, retry) => {
    const c = classifyError(withCause(PLAY, 'Failed to download client JAR after multiple retries: check your internet connection', kind));
    expect(c).toMatchObject({ category, title: `errors.${stem}.title`, suggestion: `errors.${stem}.suggestion`, canRetry: retry });
  });

  it.each(['connection_lost', 'size_mismatch', 'http_status', 'disk', 'request'] as const)(
    'the kind %s has no title of its own: Play\'s text stands, whatever the words say',
    (kind) => {
      expect(describeError(withCause(PLAY, 'Stream interrupted: Failed to connect (os error 2)', kind))).toMatchObject({
        title: PLAY,
        canRetry: true,
        isDirectMessage: true,
        rawError: 'Stream interrupted: Failed to connect (os error 2)',
      });
    },
  );

  it('reads a batch by the kind of its most telling file, its own title where that kind has none', () => {
    const batch = "Download incomplete: 0 libraries and 2 assets failed to download. Check your internet connection and try again.\n  Asset 'a': Failed after 11 attempts: HTTP 404 Not Found";
    expect(classifyError(withCause(PLAY, batch, 'disk_full')).title).toBe('errors.diskFull.title');
    expect(classifyError(withCause(PLAY, batch, 'http_status')).title).toBe('errors.downloadIncomplete.title');
    // Without a kind (a text only), or with one this page does not know, the lines are read.
    expect(classifyError(withCause(PLAY, batch)).title).toBe('errors.notFound.title');
    expect(classifyError(withCause(PLAY, batch, 'newer_kind' as FailureKind)).title).toBe('errors.notFound.title');
  });

  it('shows a validation text unchanged, with its own suggestion and no retry', () => {
    const d = describeError('Profile name cannot be empty');
    expect(d).toMatchObject({
      title: 'Profile name cannot be empty',
      message: '',
      suggestion: 'errors.validation.suggestion',
      canRetry: false,
      isDirectMessage: true,
    });
  });

  it.each([
    'Incompatible Java version. Minecraft 26.1.2 requires Java 25+, but Java 17 is selected.',
    'No Fabric loader versions found',
    'Fabric requires Minecraft 1.14 or newer.',
    'NeoForge requires a full JDK. Downloading JDK — please wait for it to finish.',
    'Game is already running',
    'Another download is already in progress. Please wait for it to finish.',
  ])('shows the refusal "%s" as it stands, without advice or retry', (text) => {
    expect(describeError(text)).toMatchObject({ title: text, message: '', suggestion: '', canRetry: false, isDirectMessage: true });
  });

  it.each([
    'Failed to download client JAR: Size mismatch: expected 10 bytes, got more (downloaded 0 bytes)',
    'Download failed: SHA-512 mismatch for sodium.jar',
  ])('shows the download failed at its first attempt "%s" as it stands, with a retry', (text) => {
    expect(describeError(text)).toMatchObject({ title: text, message: '', suggestion: '', canRetry: true, isDirectMessage: true });
  });

  it('leaves a refusal that a rule knows to that rule', () => {
    expect(classifyError('Java 21 is required').category).toBe('java');
    expect(classifyError('Fabric loader versions: connection timed out').category).toBe('timeout');
  });

  it('matches a rule within one line only', () => {
    expect(classifyError('connection\ntimed out').category).toBe('unknown');
    expect(classifyError('first line\nconnection timed out').category).toBe('timeout');
  });

  it('reads a failure through its cause, its own text standing where no rule knows the cause', () => {
    const fallback = 'Download failed. Please try again.';
    expect(describeError(withCause(fallback, 'Failed to connect - check your internet connection'))).toMatchObject({
      title: 'errors.connectionFailed.title',
      canRetry: true,
      isDirectMessage: false,
      rawError: 'Failed to connect - check your internet connection',
    });
    expect(describeError(withCause(fallback, 'HTTP 503 Service Unavailable'))).toMatchObject({
      title: fallback,
      canRetry: true,
      isDirectMessage: true,
      rawError: 'HTTP 503 Service Unavailable',
    });
  });

  it('puts a known failure into one notice with its advice, and an unknown one as it stands', () => {
    const t = (key: string) => `<${key}>`;
    expect(failureNotice("Failed to download mod 'x': Download failed after retries: Failed to connect", t)).toBe(
      "<errors.connectionFailed.title>: <errors.connectionFailed.suggestion>\nFailed to download mod 'x': Download failed after retries: Failed to connect",
    );
    expect(failureNotice(new Error('No compatible version found for x'), t)).toBe('No compatible version found for x');
  });

  it('reads the message of an error object and gives the recovery steps', () => {
    const d = describeError(new Error('no internet'));
    expect(d.rawError).toBe('no internet');
    expect(d.recoverySteps).toEqual(['errors.recovery.step1', 'errors.recovery.step2', 'errors.recovery.step3']);
    expect(isRetryableError(new Error('no internet'))).toBe(true);
  });
});

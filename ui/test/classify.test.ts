// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { classifyError, describeError, isRetryableError } from '@/errors/classify';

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
  ])('%s → %s/%s', (text, category, stem, retry) => {
    const c = classifyError(text);
    expect(c.category).toBe(category);
    expect(c.title).toBe(`errors.${stem}.title`);
    expect(c.suggestion).toBe(`errors.${stem}.suggestion`);
    expect(c.canRetry).toBe(retry);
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
    'Failed to download client JAR: HTTP 404 Not Found (downloaded 0 bytes)',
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

  it('reads the message of an error object and gives the recovery steps', () => {
    const d = describeError(new Error('no internet'));
    expect(d.rawError).toBe('no internet');
    expect(d.recoverySteps).toEqual(['errors.recovery.step1', 'errors.recovery.step2', 'errors.recovery.step3']);
    expect(isRetryableError(new Error('no internet'))).toBe(true);
  });
});

import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { FailureKind } from '@/errors/classify';
import { DownloadPanel } from '@/home/DownloadPanel';
import { I18nProvider } from '@/i18n/I18nProvider';
import type { DownloadProgress } from '@/bridge/commandMap.generated';

function retryLine(progress: Partial<DownloadProgress>): string {
  const { unmount } = render(
    <I18nProvider>
      <DownloadPanel progress={{ status: 'Assets: 3/9', current: 60, total: 100, file_name: '', percentage: 60, retrying: 1, attempt: 2, attempts: 11, ...progress }} />
    </I18nProvider>,
  );
  const text = screen.getByTestId('download-retrying').textContent ?? '';
  unmount();
  return text;
}

describe('the download panel while files are tried again', () => {
  it.each<[FailureKind, boolean]>([
    ['unreachable', true],
    ['timeout', true],
    ['connection_lost', true],
    ['proxy_refused', true],
    ['http_status', false],
    ['not_found', false],
    ['digest_mismatch', false],
    ['size_mismatch', false],
    ['disk_full', false],
    ['request', false],
  ])('the kind %s: connection lost %s', (kind, lost) => {
    // Words that would say the opposite, so that only the kind can decide.
    const text = retryLine({ retry_kind: kind, retry_error: lost ? 'HTTP 503 Service Unavailable' : 'Failed to connect' });
    expect(text).toContain(lost ? 'Connection lost — retrying (2 of 11)...' : 'Download interrupted — retrying (2 of 11)...');
  });

  it('reads a progress without a kind by its text', () => {
    expect(retryLine({ retry_error: 'Connection timed out' })).toContain('Connection lost');
    expect(retryLine({ retry_error: 'HTTP 503 Service Unavailable' })).toContain('Download interrupted');
  });
});

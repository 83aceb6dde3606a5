import { classifyError, rawFailureText } from './classify';

/**
 * A failure as one notice: the title and advice of the rule that knows it, then its own text; a
 * failure that no rule knows, or that is shown as it stands, is its own text alone.
 */
export function failureNotice(failure: unknown, t: (key: string) => string): string {
  const raw = rawFailureText(failure);
  const c = classifyError(failure);
  if (c.category === 'unknown' || c.direct || c.category === 'validation' || c.category === 'refusal') return raw;
  return `${t(c.title)}: ${t(c.suggestion)}\n${raw}`;
}

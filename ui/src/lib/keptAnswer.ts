// A backend answer that a page shows, kept while the interface runs: a later visit shows the last
// answer at once and asks again behind it, so the page is drawn whole before the backend speaks.
import { useState } from 'react';
import { usePaintedEffect } from './idle';

export interface KeptAnswer<T> {
  readonly ask: () => Promise<T>;
  readonly initial: T;
  /** The last answer, or `initial` while none has come. */
  value: T;
}

const all = new Set<KeptAnswer<unknown>>();

export function keptAnswer<T>(ask: () => Promise<T>, initial: T): KeptAnswer<T> {
  const kept: KeptAnswer<T> = { ask, initial, value: initial };
  all.add(kept as KeptAnswer<unknown>);
  return kept;
}

/** For tests: every kept answer is forgotten. */
export function forgetKeptAnswers(): void {
  for (const k of all) k.value = k.initial;
}

/**
 * The kept answer, asked again at every mount; a failed ask leaves the last answer showing and
 * goes to `onError`.
 */
export function useKeptAnswer<T>(kept: KeptAnswer<T>, onError?: (e: unknown) => void): T {
  const [value, setValue] = useState(kept.value);
  usePaintedEffect(() => {
    let alive = true;
    kept.ask().then(
      (v) => {
        kept.value = v;
        if (alive) setValue(v);
      },
      (e: unknown) => alive && onError?.(e),
    );
    return () => {
      alive = false;
    };
    // The handler is read when the ask fails, not a reason to ask again.
  }, [kept]);
  return value;
}

import { useEffect, useState } from 'react';

export const TICK_MS = 1000;

/** Whole seconds since `start`, counted every second while `running`; 0 without a start. */
export function useRunningTime(running: boolean, start: number | null): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!running) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), TICK_MS);
    return () => clearInterval(timer);
  }, [running]);
  if (!running || start == null) return 0;
  return Math.max(0, Math.floor((now - start) / 1000));
}

/**
 * Whether `running` and fewer than `seconds` have passed since `start` (always, without a start):
 * one timer to the moment it ends, where a count of the seconds would render every second.
 */
export function useWithin(running: boolean, start: number | null, seconds: number): boolean {
  const [checks, setChecks] = useState(0);
  useEffect(() => {
    if (!running || start == null) return;
    const left = start + seconds * 1000 - Date.now();
    if (left <= 0) return;
    const timer = setTimeout(() => setChecks((n) => n + 1), left);
    return () => clearTimeout(timer);
  }, [running, start, seconds, checks]);
  if (!running) return false;
  return start == null || Date.now() - start < seconds * 1000;
}

/** Hours, minutes and seconds, each at least two digits. */
export function formatRunningTime(seconds: number): string {
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(Math.floor(seconds / 3600))}:${two(Math.floor((seconds % 3600) / 60))}:${two(seconds % 60)}`;
}

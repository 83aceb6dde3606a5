import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PulseDot } from '@/components/ui/pulse';
import { PULSE_CYCLE_MS, PULSE_STEPS, pulse, pulseLevel, pulseRunning } from '@/lib/pulse';
import { StepSpinner } from '@/components/ui/step-spinner';
import { SPIN_STEPS, SPIN_TURN_MS, spinRunning } from '@/lib/spin';

let hidden = false;
let reduced = false;
const listeners = new Set<() => void>();

beforeEach(() => {
  vi.useFakeTimers();
  hidden = false;
  reduced = false;
  vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => (hidden ? 'hidden' : 'visible'));
  window.matchMedia = ((query: string) => ({
    get matches() {
      return query.includes('reduce') && reduced;
    },
    media: query,
    addEventListener: (_: string, f: () => void) => listeners.add(f),
    removeEventListener: (_: string, f: () => void) => listeners.delete(f),
  })) as unknown as typeof window.matchMedia;
});
afterEach(() => vi.useRealTimers());

const opacity = (el: Element) => (el as HTMLElement).style.opacity;

describe('pulse', () => {
  it('steps between full and low opacity over a cycle, with one timer for every element', () => {
    expect(pulseLevel(0, 0.5)).toBe(1);
    expect(pulseLevel(PULSE_STEPS / 2, 0.5)).toBeCloseTo(0.5);
    expect(pulseLevel(PULSE_STEPS, 0)).toBe(1);
    const a = document.createElement('span');
    const b = document.createElement('span');
    const stopA = pulse(a);
    const stopB = pulse(b, 0);
    expect(pulseRunning()).toBe(true);
    vi.advanceTimersByTime(PULSE_CYCLE_MS / 2);
    expect(Number(opacity(a))).toBeCloseTo(0.5);
    expect(Number(opacity(b))).toBeCloseTo(0);
    stopA();
    expect(opacity(a)).toBe('');
    expect(pulseRunning()).toBe(true);
    stopB();
    expect(pulseRunning()).toBe(false);
  });

  it('stops while the page is hidden and goes on when it shows again', () => {
    const { container, unmount } = render(<PulseDot className="size-2" />);
    const dot = container.querySelector('[data-pulse]')!;
    expect(pulseRunning()).toBe(true);
    hidden = true;
    act(() => void document.dispatchEvent(new Event('visibilitychange')));
    expect(pulseRunning()).toBe(false);
    const still = opacity(dot);
    vi.advanceTimersByTime(PULSE_CYCLE_MS);
    expect(opacity(dot)).toBe(still);
    hidden = false;
    act(() => void document.dispatchEvent(new Event('visibilitychange')));
    expect(pulseRunning()).toBe(true);
    unmount();
    expect(pulseRunning()).toBe(false);
  });

  it('keeps still for players who ask for reduced motion', () => {
    reduced = true;
    const el = document.createElement('span');
    const stop = pulse(el);
    expect(pulseRunning()).toBe(false);
    expect(opacity(el)).toBe('');
    reduced = false;
    for (const f of listeners) f();
    expect(pulseRunning()).toBe(true);
    stop();
  });
});

describe('step spinner', () => {
  it('turns in steps on one timer while shown, and not while the page is hidden or for reduced motion', () => {
    const { container, unmount } = render(
      <>
        <StepSpinner className="size-5" />
        <StepSpinner className="size-5" />
      </>,
    );
    const [a, b] = [...container.querySelectorAll<HTMLElement>('[data-pulse]')];
    expect(spinRunning()).toBe(true);
    vi.advanceTimersByTime((SPIN_TURN_MS / SPIN_STEPS) * 3);
    expect(a.style.transform).toBe(`rotate(${(360 / SPIN_STEPS) * 3}deg)`);
    expect(b.style.transform).toBe(a.style.transform);
    hidden = true;
    act(() => void document.dispatchEvent(new Event('visibilitychange')));
    expect(spinRunning()).toBe(false);
    hidden = false;
    reduced = true;
    for (const f of listeners) f();
    expect(spinRunning()).toBe(false);
    expect(a.style.transform).toBe('');
    reduced = false;
    for (const f of listeners) f();
    expect(spinRunning()).toBe(true);
    unmount();
    expect(spinRunning()).toBe(false);
  });
});

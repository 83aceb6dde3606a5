import { act, fireEvent, render, within } from '@testing-library/react';
import { MotionGlobalConfig } from 'motion/react';
import { describe, expect, it, onTestFinished, vi } from 'vitest';
import { DEFAULT_TOAST_MS, ToastProvider, useToast, type ToastType } from '@/toast/ToastProvider';

let show: ReturnType<typeof useToast>['showToast'];
function Grab() {
  show = useToast().showToast;
  return null;
}
const mount = () =>
  render(
    <ToastProvider>
      <Grab />
    </ToastProvider>,
  );
const notices = () => [...document.querySelectorAll<HTMLElement>('[data-type]')];

describe('notices', () => {
  it.each([
    ['success', 'border-success/30', 'text-success'],
    ['error', 'border-destructive/30', 'text-destructive'],
    ['warning', 'border-warning/30', 'text-warning'],
    ['info', 'border-info/30', 'text-info'],
  ] as const)('a %s notice shows with its own border and icon', (type, border, icon) => {
    mount();
    act(() => show(`a ${type} notice`, type));
    const [n] = notices();
    expect(n.getAttribute('data-type')).toBe(type);
    expect(n.textContent).toBe(`a ${type} notice`);
    expect(n.className).toContain(border);
    expect(n.querySelector('svg')!.getAttribute('class')).toContain(icon);
  });

  it('shows a kind it does not know as information rather than dropping it', () => {
    mount();
    act(() => show('still shown', 'information' as ToastType));
    const [n] = notices();
    expect(n.textContent).toBe('still shown');
    expect(n.className).toContain('border-info/30');
  });

  it('stacks the newest last, closes one on its button, and keeps a notice of duration 0 for 3 s', async () => {
    // Leaving notices animate out; the test looks at what stays, so the animations are skipped.
    MotionGlobalConfig.skipAnimations = true;
    onTestFinished(() => void (MotionGlobalConfig.skipAnimations = false));
    vi.useFakeTimers();
    onTestFinished(() => void vi.useRealTimers());
    mount();
    act(() => {
      show('first', 'success', 0);
      show('second', 'error', 60_000);
      show('third', 'info', 60_000);
    });
    expect(notices().map((n) => n.textContent)).toEqual(['first', 'second', 'third']);
    fireEvent.click(within(notices()[2]).getByRole('button', { name: 'Close' }));
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(notices().map((n) => n.textContent)).toEqual(['first', 'second']);
    await act(() => vi.advanceTimersByTimeAsync(DEFAULT_TOAST_MS - 200));
    expect(notices().map((n) => n.textContent)).toEqual(['first', 'second']);
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(notices().map((n) => n.textContent)).toEqual(['second']);
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import { afterPaint, FRAME_WAIT_MS } from '@/lib/idle';

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('afterPaint', () => {
  it('runs once after the next frame, or after the longest wait when no frame comes, and not once cancelled', () => {
    vi.useFakeTimers();
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => frames.push(f));
    vi.stubGlobal('cancelAnimationFrame', () => {});

    const drawn = vi.fn();
    afterPaint(drawn);
    vi.advanceTimersByTime(5);
    expect(drawn).not.toHaveBeenCalled();
    frames.shift()!(0);
    vi.advanceTimersByTime(0);
    expect(drawn).toHaveBeenCalledOnce();
    vi.advanceTimersByTime(FRAME_WAIT_MS);
    expect(drawn).toHaveBeenCalledOnce();

    // A hidden window draws no frame.
    const hidden = vi.fn();
    afterPaint(hidden);
    vi.advanceTimersByTime(FRAME_WAIT_MS - 1);
    expect(hidden).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(hidden).toHaveBeenCalledOnce();

    const cancelled = vi.fn();
    afterPaint(cancelled)();
    frames.at(-1)!(0);
    vi.advanceTimersByTime(FRAME_WAIT_MS);
    expect(cancelled).not.toHaveBeenCalled();
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';

afterEach(() => {
  delete (window as { __CORVALITH__?: unknown }).__CORVALITH__;
  vi.restoreAllMocks();
  vi.resetModules();
});

describe('hasWebGL', () => {
  it('is false without asking for a context where the window paints in software', async () => {
    (window as { __CORVALITH__?: unknown }).__CORVALITH__ = { platform: 'linux', showsWebGL: false };
    const make = vi.spyOn(HTMLCanvasElement.prototype, 'getContext');
    const { hasWebGL } = await import('@/skins/webgl');
    expect(hasWebGL()).toBe(false);
    expect(make).not.toHaveBeenCalled();
  });

  it('asks for a context where the window shows WebGL, or outside the window', async () => {
    for (const shell of [{ platform: 'linux', showsWebGL: true }, undefined]) {
      vi.resetModules();
      (window as { __CORVALITH__?: unknown }).__CORVALITH__ = shell;
      const make = vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({ getExtension: () => null } as never);
      const { hasWebGL } = await import('@/skins/webgl');
      expect(hasWebGL()).toBe(true);
      expect(make).toHaveBeenCalled();
      make.mockRestore();
    }
  });
});

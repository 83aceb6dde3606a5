let cached: boolean | undefined;

/** False where the launcher's window says its WebGL canvases never reach the screen. */
export function windowShowsWebGL(): boolean {
  const shell = (window as { __CORVALITH__?: { showsWebGL?: boolean } }).__CORVALITH__;
  return shell?.showsWebGL !== false;
}

/**
 * Whether this web view can make a WebGL context and show it (asked once). The launcher's window
 * says when it paints in software: its WebGL contexts work but never reach the screen.
 */
export function hasWebGL(): boolean {
  if (cached !== undefined) return cached;
  if (!windowShowsWebGL()) return (cached = false);
  try {
    const canvas = document.createElement('canvas');
    const gl = canvas.getContext('webgl2') ?? canvas.getContext('webgl');
    cached = !!gl;
    // Contexts are few; give this one back at once.
    gl?.getExtension('WEBGL_lose_context')?.loseContext();
  } catch {
    cached = false;
  }
  return cached;
}

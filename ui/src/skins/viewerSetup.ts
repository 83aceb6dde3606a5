// Making a 3D viewer in slices. Made in one go, a viewer held the page's thread for some hundreds
// of milliseconds in software GL (its WebGL context, the drawing buffer resized three times, its
// shaders linked while the first picture waited): here each step is a task of its own, run when
// the thread is idle, and the shaders link in the GPU process while the page goes on.
import { SkinViewer } from 'skinview3d';
import { whenIdle } from '@/lib/idle';

export interface ViewerLook {
  zoom: number;
  fov: number;
  autoRotate: boolean;
  autoRotateSpeed: number;
  playerOffsetY: number;
  target?: readonly [number, number, number];
  /** Keeps its last frame after it is shown (a copy of it can be taken later). */
  keepsFrame?: boolean;
}

// What three.js asks of the context it makes; asked first here, it takes this one.
const CONTEXT: WebGLContextAttributes = {
  alpha: true,
  depth: true,
  stencil: true,
  antialias: false,
  premultipliedAlpha: true,
  preserveDrawingBuffer: false,
  powerPreference: 'default',
  failIfMajorPerformanceCaveat: false,
};

// The idle moments the GPU is given where it cannot say when it is done, and the most it is
// waited for where it can (a fence).
const GPU_SLICES = 3;
const MOST_GPU_SLICES = 200;

/** Resolves at the thread's next idle moment: whether the work is still wanted then. */
function slice(wanted: () => boolean): Promise<boolean> {
  return new Promise((resolve) => whenIdle(() => resolve(wanted())));
}

function loseContext(canvas: HTMLCanvasElement) {
  const gl = (canvas.getContext('webgl2') ?? canvas.getContext('webgl')) as WebGLRenderingContext | null;
  gl?.getExtension('WEBGL_lose_context')?.loseContext();
}

/**
 * Gives a viewer up with its WebGL context. Disposed alone, it leaves the context and its
 * drawing buffer alive until the canvas is collected, which a page that stays open may put off
 * for many openings of a dialog.
 */
export function disposeViewer(viewer: SkinViewer): void {
  if (!viewer.disposed) viewer.dispose();
  viewer.renderer.forceContextLoss();
  viewer.canvas.width = 0;
  viewer.canvas.height = 0;
}

/**
 * A paused viewer of `width`×`height` with the look, or null when it stopped being wanted
 * meanwhile (nothing is left behind then). Throws where no viewer can be made.
 */
export async function makeViewer(width: number, height: number, look: ViewerLook, wanted: () => boolean): Promise<SkinViewer | null> {
  const canvas = document.createElement('canvas');
  // The size three.js starts from: its first resize is then the only one.
  canvas.width = width;
  canvas.height = height;
  const attributes = { ...CONTEXT, preserveDrawingBuffer: !!look.keepsFrame };
  if (!canvas.getContext('webgl2', attributes) && !canvas.getContext('webgl', attributes)) throw new Error('WebGL is not available');
  if (!(await slice(wanted))) {
    loseContext(canvas);
    return null;
  }
  const viewer = new SkinViewer({ canvas, zoom: look.zoom, fov: look.fov, renderPaused: true, preserveDrawingBuffer: !!look.keepsFrame });
  viewer.autoRotate = look.autoRotate;
  viewer.autoRotateSpeed = look.autoRotateSpeed;
  viewer.playerWrapper.position.y += look.playerOffsetY;
  if (look.target) viewer.controls.target.set(look.target[0], look.target[1], look.target[2]);
  viewer.controls.update();
  // The view a later visit starts from again.
  viewer.controls.saveState();
  if (!(await slice(wanted))) {
    disposeViewer(viewer);
    return null;
  }
  viewer.setSize(width, height);
  return viewer;
}

/**
 * Resolves once the GPU has run every command sent so far, without holding the thread: a WebGL2
 * fence polled at idle moments (a bounded wait); where there are no fences, a few idle moments.
 * Answers whether the work is still wanted.
 */
export async function gpuDone(viewer: SkinViewer, wanted: () => boolean): Promise<boolean> {
  const gl = viewer.renderer.getContext();
  const gl2 = typeof WebGL2RenderingContext !== 'undefined' && gl instanceof WebGL2RenderingContext ? gl : null;
  const fence = gl2?.fenceSync(gl2.SYNC_GPU_COMMANDS_COMPLETE, 0) ?? null;
  gl.flush();
  try {
    for (let n = 0; n < (fence ? MOST_GPU_SLICES : GPU_SLICES); n++) {
      if (!(await slice(wanted))) return false;
      if (fence && gl2!.getSyncParameter(fence, gl2!.SYNC_STATUS) === gl2!.SIGNALED) break;
    }
  } finally {
    if (fence) gl2!.deleteSync(fence);
  }
  return wanted();
}

/**
 * The viewer's last frame as a picture, read back without holding the thread: into a WebGL2
 * buffer, taken once the GPU is done. Null where there is no WebGL2 (the caller copies the
 * canvas then) or when it stopped being wanted.
 */
export async function readFrame(viewer: SkinViewer, wanted: () => boolean): Promise<ImageData | null> {
  const gl = viewer.renderer.getContext();
  if (typeof WebGL2RenderingContext === 'undefined' || !(gl instanceof WebGL2RenderingContext)) return null;
  const w = gl.drawingBufferWidth;
  const h = gl.drawingBufferHeight;
  const buffer = gl.createBuffer();
  if (!buffer || w === 0 || h === 0) return null;
  viewer.renderer.setRenderTarget(null);
  gl.bindBuffer(gl.PIXEL_PACK_BUFFER, buffer);
  gl.bufferData(gl.PIXEL_PACK_BUFFER, w * h * 4, gl.STREAM_READ);
  gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, 0);
  gl.bindBuffer(gl.PIXEL_PACK_BUFFER, null);
  try {
    if (!(await gpuDone(viewer, wanted))) return null;
    const raw = new Uint8Array(w * h * 4);
    gl.bindBuffer(gl.PIXEL_PACK_BUFFER, buffer);
    gl.getBufferSubData(gl.PIXEL_PACK_BUFFER, 0, raw);
    gl.bindBuffer(gl.PIXEL_PACK_BUFFER, null);
    // The buffer's rows run bottom up and its colours are premultiplied; a picture's are not
    // (only the model's soft edges have an alpha between none and all; a clamped array rounds).
    const picture = new ImageData(w, h);
    const out = picture.data;
    const row = w * 4;
    for (let y = 0; y < h; y++) out.set(raw.subarray((h - 1 - y) * row, (h - y) * row), y * row);
    for (let i = 3; i < out.length; i += 4) {
      const a = out[i];
      if (a === 0 || a === 255) continue;
      const k = 255 / a;
      out[i - 3] *= k;
      out[i - 2] *= k;
      out[i - 1] *= k;
    }
    return picture;
  } finally {
    gl.deleteBuffer(buffer);
  }
}

const warmed = new WeakSet<SkinViewer>();

/**
 * Compiles the shaders of what the viewer's first picture draws (once per viewer), with the skin
 * it shows, and waits for them to link without holding the thread. Answers whether the viewer is
 * still wanted.
 */
export async function warmViewer(viewer: SkinViewer, wanted: () => boolean): Promise<boolean> {
  if (warmed.has(viewer)) return wanted();
  warmed.add(viewer);
  if (!(await slice(wanted))) return false;
  const renderer = viewer.renderer;
  // Three.js reads a program's link log as soon as it is made, which waits for the link: its
  // first use asks for it instead, once the link is done.
  const checks = renderer.debug.checkShaderErrors;
  renderer.debug.checkShaderErrors = false;
  // Only what the picture draws: hidden parts (the cape, the elytra, the ears) and the groups that
  // hold their meshes' shared material are left to a later picture that shows them.
  const drawn = new Set<unknown>();
  viewer.scene.traverseVisible((o) => drawn.add(o));
  const held: { o: { material?: unknown }; material: unknown }[] = [];
  viewer.scene.traverse((o) => {
    const part = o as { isMesh?: boolean; material?: unknown };
    if (part.material && (!part.isMesh || !drawn.has(o))) {
      held.push({ o: part, material: part.material });
      part.material = undefined;
    }
  });
  try {
    // As the composer draws: the scene into its buffer, the smoothing pass to the screen.
    renderer.setRenderTarget(viewer.composer.readBuffer);
    renderer.compile(viewer.scene, viewer.camera);
    renderer.setRenderTarget(null);
    const quad = (viewer.fxaaPass as unknown as { fsQuad?: { _mesh?: import('three').Object3D } }).fsQuad?._mesh;
    if (quad) renderer.compile(quad, viewer.camera);
  } finally {
    for (const h of held) h.o.material = h.material;
    renderer.debug.checkShaderErrors = checks;
  }
  if (!(await gpuDone(viewer, wanted))) return false;
  // A program's first question (what uniforms it has) may still wait for its link, which the
  // GPU side can leave until asked: one program a task, so that the picture asks none.
  const gl = renderer.getContext();
  const programs = (renderer.info.programs ?? []) as unknown as {
    program?: WebGLProgram;
    getUniforms?: () => unknown;
    getAttributes?: () => unknown;
  }[];
  for (const p of programs) {
    if (!(await slice(wanted))) return false;
    // The browser checks the link again at the first drawing with it: asked here, it knows.
    if (p.program) gl.getProgramParameter(p.program, gl.LINK_STATUS);
    p.getUniforms?.();
    p.getAttributes?.();
  }
  return wanted();
}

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

// The idle slices the shaders are given to link where the browser cannot say when they are
// done, and the most they are waited for where it can.
const LINK_SLICES = 3;
const MOST_LINK_SLICES = 100;

/** Resolves at the thread's next idle moment: whether the work is still wanted then. */
function slice(wanted: () => boolean): Promise<boolean> {
  return new Promise((resolve) => whenIdle(() => resolve(wanted())));
}

function loseContext(canvas: HTMLCanvasElement) {
  const gl = (canvas.getContext('webgl2') ?? canvas.getContext('webgl')) as WebGLRenderingContext | null;
  gl?.getExtension('WEBGL_lose_context')?.loseContext();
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
    viewer.dispose();
    return null;
  }
  viewer.setSize(width, height);
  return viewer;
}

const warmed = new WeakSet<SkinViewer>();

/**
 * Compiles the viewer's shaders ahead of its first picture (once per viewer), with the skin it
 * shows, and waits for them to link without holding the thread. Answers whether the viewer is
 * still wanted.
 */
export async function warmViewer(viewer: SkinViewer, wanted: () => boolean): Promise<boolean> {
  if (warmed.has(viewer)) return wanted();
  warmed.add(viewer);
  const renderer = viewer.renderer;
  const gl = renderer.getContext();
  // Three.js reads a program's link log as soon as it is made, which waits for the link: its
  // first use asks for it instead, once the link is done.
  const checks = renderer.debug.checkShaderErrors;
  renderer.debug.checkShaderErrors = false;
  // The model's ears, cape and elytra groups hold the material their meshes share; only what is
  // drawn is compiled, as a picture would.
  const holders: { o: { material?: unknown }; material: unknown }[] = [];
  viewer.scene.traverse((o) => {
    const drawn = o as { isMesh?: boolean; isLine?: boolean; isPoints?: boolean; isSprite?: boolean; material?: unknown };
    if (drawn.material && !drawn.isMesh && !drawn.isLine && !drawn.isPoints && !drawn.isSprite) {
      holders.push({ o: drawn, material: drawn.material });
      drawn.material = undefined;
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
    for (const h of holders) h.o.material = h.material;
    renderer.debug.checkShaderErrors = checks;
  }
  gl.flush();
  const parallel = gl.getExtension('KHR_parallel_shader_compile') as { COMPLETION_STATUS_KHR: number } | null;
  const programs = (renderer.info.programs ?? []) as unknown as { program?: WebGLProgram }[];
  const linked = () => !parallel || programs.every((p) => !p.program || gl.getProgramParameter(p.program, parallel.COMPLETION_STATUS_KHR));
  for (let n = 0; n < (parallel ? MOST_LINK_SLICES : LINK_SLICES) && !(parallel && linked()); n++)
    if (!(await slice(wanted))) return false;
  return wanted();
}

// Makes and gives back one WebGL context off the page's thread: see warmWebGL.ts.
const canvas = new OffscreenCanvas(1, 1);
const gl = (canvas.getContext('webgl2') ?? canvas.getContext('webgl')) as WebGLRenderingContext | null;
gl?.getExtension('WEBGL_lose_context')?.loseContext();
(self as unknown as Worker).postMessage(!!gl);

export interface SkinViewer3DProps {
  /** Skin addresses tried in order; the default skin (file, then drawn) follows them. */
  skins: readonly (string | null | undefined)[];
  /** Cape addresses; the first that loads is worn, none leaves the model without a cape. */
  capes?: readonly (string | null | undefined)[];
  zoom?: number;
  /** Field of view in degrees. */
  fov?: number;
  autoRotate?: boolean;
  autoRotateSpeed?: number;
  /** Moves the model up (positive) or down, in model units. */
  playerOffsetY?: number;
  /** The point the camera looks at. */
  target?: readonly [number, number, number];
  /** Draws only while the pointer is over the view (a still frame otherwise). */
  renderOnHover?: boolean;
  /** The smallest size the viewer is made at, whatever its box. */
  minWidth?: number;
  minHeight?: number;
  className?: string;
  /** The view's accessible label. */
  label?: string;
  /** The tag of its console lines, such as "Home". */
  logTag?: string;
  /** Called once the first skin is on the model (or the flat picture is drawn). */
  onReady?(): void;
  /** Called when no 3D view could be made. */
  onError?(error: unknown): void;
  /**
   * Keeps the viewer made while this view is away (see keptViewers.ts): the next mount under the
   * same key with the same look takes it, its view set back, instead of making one.
   */
  keep?: string;
  /** Without WebGL: the flat picture of the player (default) or nothing. */
  fallback?: 'picture' | 'none';
}

import type Konva from "konva";
import { THUMBNAIL_WIDTH } from "../../model";
import type { ExportEncoding } from "./captureSettings";
import { encodeAndRelease } from "../../ui/scaledCanvas";

export interface SurfaceRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export const CAPTURE_SURFACE_NAME = "capture-surface";
export const SELECTION_OUTLINE_NAME = "selection-outline";
export const IMAGE_NOT_READY = "Screenshot image is not ready yet.";

/** The union of the capture-surface nodes on the stage's canvas, or null when there are none. */
export function captureSurfaceRect(stage: Konva.Stage | null | undefined): SurfaceRect | null {
  if (!stage) return null;
  const nodes = stage.find(`.${CAPTURE_SURFACE_NAME}`);
  if (nodes.length === 0) return null;
  let left = Infinity;
  let top = Infinity;
  let right = -Infinity;
  let bottom = -Infinity;
  for (const n of nodes) {
    const r = n.getClientRect({ skipShadow: true, skipStroke: true });
    left = Math.min(left, r.x);
    top = Math.min(top, r.y);
    right = Math.max(right, r.x + r.width);
    bottom = Math.max(bottom, r.y + r.height);
  }
  if (![left, top, right, bottom].every(Number.isFinite)) return null;
  return { x: left, y: top, width: Math.max(1, right - left), height: Math.max(1, bottom - top) };
}

/** Runs `render` with every transformer and selection outline hidden; always shows them again. */
export function withSelectionHidden<T>(stage: Konva.Stage, render: () => T): T {
  const nodes = [...stage.find("Transformer"), ...stage.find(`.${SELECTION_OUTLINE_NAME}`)];
  if (nodes.length === 0) return render();
  const visible = nodes.map((n) => n.visible());
  nodes.forEach((n) => n.visible(false));
  stage.draw();
  try {
    return render();
  } finally {
    nodes.forEach((n, i) => n.visible(visible[i]));
    stage.draw();
  }
}

// WebKit refuses canvases above this area or side, and answers an empty image for them.
export const MAX_CANVAS_PIXELS = 268_435_456;
export const MAX_CANVAS_SIDE = 32_767;

/** The largest ratio up to `pixelRatio` whose canvas the web view can still allocate. */
export function fitPixelRatio(width: number, height: number, pixelRatio: number): number {
  if (!(width > 0) || !(height > 0)) return pixelRatio;
  const byArea = Math.sqrt(MAX_CANVAS_PIXELS / (width * height));
  const bySide = MAX_CANVAS_SIDE / Math.max(width, height);
  return Math.min(pixelRatio, byArea, bySide);
}

type StageArea = Parameters<Konva.Stage["toCanvas"]>[0];

// The render's canvas holds every pixel of the export: 8 MB for a 1080p capture, and one is made
// on each edit for the clipboard.
const encodeStage = (stage: Konva.Stage, area: StageArea, encoding?: ExportEncoding | null): string =>
  encodeAndRelease(stage.toCanvas(area), encoding?.mimeType || "image/png", encoding?.quality);

export function exportStageDataUrl(
  stage: Konva.Stage,
  pixelRatio = 2,
  rect?: SurfaceRect | null,
  encoding?: ExportEncoding | null,
): string {
  return withSelectionHidden(stage, () => {
    const width = rect ? rect.width : stage.width();
    const height = rect ? rect.height : stage.height();
    const config: StageArea = { pixelRatio: fitPixelRatio(width, height, pixelRatio) };
    if (rect) Object.assign(config, { x: rect.x, y: rect.y, width: rect.width, height: rect.height });
    return encodeStage(stage, config, encoding);
  });
}

/** Pixels of the screenshot bitmap per stage unit, read off the first capture surface. */
export function surfaceDensity(stage: Konva.Stage): number {
  const node = stage.findOne(`.${CAPTURE_SURFACE_NAME}`) as Konva.Image | undefined;
  if (!node || typeof node.image !== "function") return 1;
  const img = node.image() as (CanvasImageSource & { naturalWidth?: number; width?: number }) | undefined;
  const source = node.cropWidth?.() || img?.naturalWidth || (typeof img?.width === "number" ? img.width : 0);
  const shown = node.width();
  return source > 0 && shown > 0 ? source / shown : 1;
}

/** The smallest stage-unit width that a canvas at `ratio` turns into at least `pixels` pixels. */
function unitsFor(pixels: number, ratio: number): number {
  let units = pixels / ratio;
  while (units * ratio < pixels) units += Math.max(units * Number.EPSILON, Number.MIN_VALUE);
  return units;
}

/**
 * Renders the screenshot with its annotations at the bitmap's own pixel size, whatever the zoom,
 * the scroll position and the display's pixel ratio: the stage is drawn unscaled for the render,
 * so every zoom gives the same pixels. Fails while no screenshot image is on the stage (a new one
 * still loading), so a stage without its bitmap is never taken for the image.
 */
export function exportCaptureSurface(stage: Konva.Stage, encoding?: ExportEncoding | null): string {
  if (!captureSurfaceRect(stage)) throw new Error(IMAGE_NOT_READY);
  const scale = stage.scale() ?? { x: 1, y: 1 };
  const position = stage.position();
  stage.scale({ x: 1, y: 1 });
  stage.position({ x: 0, y: 0 });
  try {
    const rect = captureSurfaceRect(stage)!;
    const density = surfaceDensity(stage);
    const width = Math.max(1, Math.round(rect.width * density));
    const height = Math.max(1, Math.round(rect.height * density));
    const ratio = Math.min(density, fitPixelRatio(rect.width, rect.height, density));
    return withSelectionHidden(stage, () => {
      const config: StageArea = {
        pixelRatio: ratio,
        x: rect.x,
        y: rect.y,
        width: ratio === density ? unitsFor(width, ratio) : rect.width,
        height: ratio === density ? unitsFor(height, ratio) : rect.height,
      };
      return encodeStage(stage, config, encoding);
    });
  } finally {
    stage.scale(scale);
    stage.position(position);
  }
}

export function thumbnailPixelRatio(surfaceWidth: number, targetWidth: number): number {
  return Math.max(0.2, Math.min(2, targetWidth / surfaceWidth));
}

export function exportThumbnail(stage: Konva.Stage, targetWidth = THUMBNAIL_WIDTH): string {
  const rect = captureSurfaceRect(stage);
  if (!rect || rect.width === 0) return exportStageDataUrl(stage, 0.5);
  return exportStageDataUrl(stage, thumbnailPixelRatio(rect.width, targetWidth), rect, { mimeType: "image/png" });
}

// What the quick editor renders: the annotated region for the clipboard and the files, and the
// bare frozen background for the main window, which gets the annotations as records.
import type Konva from "konva";
import type { Annotation } from "../../model";
import { cloneAnnotations } from "../../model";
import { exportStageDataUrl } from "../../editor/export/stageExport";
import { encodeAndRelease } from "../../ui/scaledCanvas";
import type { QuickRegion } from "./model";

export const CANVAS_NOT_READY = "Quick edit canvas is not ready.";
export const BACKGROUND_NOT_READY = "Quick edit screenshot background is not ready.";
export const DECODE_FAILED = "Failed to decode exported image";
export const NO_EXPORT_CANVAS = "Failed to create export canvas";

export interface ComposeDeps {
  loadImage(url: string): Promise<CanvasImageSource>;
  createCanvas(width: number, height: number): HTMLCanvasElement;
}

export interface LayeredExportDeps extends ComposeDeps {
  nextFrame(): Promise<void>;
}

export function loadImageElement(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error(DECODE_FAILED));
    img.src = url;
  });
}

export const browserExportDeps: LayeredExportDeps = {
  loadImage: loadImageElement,
  createCanvas: (width, height) => {
    const c = document.createElement("canvas");
    c.width = width;
    c.height = height;
    return c;
  },
  nextFrame: () => new Promise((resolve) => requestAnimationFrame(() => resolve())),
};

/**
 * Pixels of the export per page pixel: the frozen image's own density over the viewport, so one
 * pixel of the export is one pixel of the desktop; the device ratio (2 without one) when the
 * image's size is not known.
 */
export function exportPixelRatio(
  background: { naturalWidth?: number; width?: number } | null | undefined,
  viewportWidth: number,
  deviceRatio: number | undefined,
): number {
  const w = background?.naturalWidth || background?.width || 0;
  if (w > 0 && viewportWidth > 0) return w / viewportWidth;
  return deviceRatio && deviceRatio > 0 ? deviceRatio : 2;
}

function redrawAll(stage: Konva.Stage): void {
  for (const layer of stage.getLayers()) layer.draw();
  stage.draw();
}

/** Hides every transformer for an export and answers how to show them again. */
function hideTransformers(stage: Konva.Stage): () => void {
  const nodes = stage.find("Transformer");
  const visible = nodes.map((n) => n.visible());
  nodes.forEach((n) => n.visible(false));
  redrawAll(stage);
  return () => {
    nodes.forEach((n, i) => n.visible(visible[i]));
    redrawAll(stage);
  };
}

/**
 * The background layer and the annotation layers are rendered apart and then laid over each
 * other, so a translucent highlight keeps the strength it has on screen.
 */
export async function exportLayeredImage(
  stage: Konva.Stage,
  pixelRatio: number,
  hasAnnotations: boolean,
  deps: LayeredExportDeps = browserExportDeps,
): Promise<string> {
  await deps.nextFrame();
  await deps.nextFrame();
  const showHandles = hideTransformers(stage);
  const rect = { x: 0, y: 0, width: stage.width(), height: stage.height() };
  const layers = stage.getLayers();
  try {
    if (!hasAnnotations || layers.length < 2) return exportStageDataUrl(stage, pixelRatio, rect);
    const visible = layers.map((l) => l.visible());
    try {
      layers.forEach((l, i) => l.visible(i === 0));
      redrawAll(stage);
      const background = exportStageDataUrl(stage, pixelRatio, rect);
      layers.forEach((l, i) => l.visible(i !== 0));
      redrawAll(stage);
      const marks = exportStageDataUrl(stage, pixelRatio, rect);
      return await composeLayerImages(background, marks, rect.width, rect.height, pixelRatio, deps);
    } finally {
      layers.forEach((l, i) => l.visible(visible[i]));
    }
  } finally {
    showHandles();
  }
}

export async function composeLayerImages(
  backgroundUrl: string,
  annotationUrl: string,
  width: number,
  height: number,
  pixelRatio: number,
  deps: ComposeDeps = browserExportDeps,
): Promise<string> {
  let images: CanvasImageSource[];
  try {
    images = await Promise.all([deps.loadImage(backgroundUrl), deps.loadImage(annotationUrl)]);
  } catch {
    throw new Error(DECODE_FAILED);
  }
  const canvas = deps.createCanvas(Math.max(1, Math.round(width * pixelRatio)), Math.max(1, Math.round(height * pixelRatio)));
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error(NO_EXPORT_CANVAS);
  for (const img of images) ctx.drawImage(img, 0, 0, canvas.width, canvas.height);
  // The desktop at its own size: 33 MB at 4K.
  return encodeAndRelease(canvas, "image/png");
}

/** The whole stage with every annotation node hidden: the frozen desktop under the region. */
export function exportBackgroundOnly(stage: Konva.Stage, pixelRatio: number): string {
  const nodes = stage.find((n: Konva.Node) => n.id() === "annotation" || n.name().split(/\s+/).includes("annotation"));
  if (nodes.length === 0) return exportStageDataUrl(stage, pixelRatio);
  const visible = nodes.map((n) => n.visible());
  nodes.forEach((n) => n.visible(false));
  stage.draw();
  try {
    return exportStageDataUrl(stage, pixelRatio);
  } finally {
    nodes.forEach((n, i) => n.visible(visible[i]));
    stage.draw();
  }
}

// ---- hand-off to the main window

export interface QuickHandoff {
  data: string;
  width: number;
  height: number;
  annotations: Annotation[];
  annotationCoordinateSpace: "image-local";
  skipInitialClipboardCopy: true;
  suppressMainWindowRestore: boolean;
}

export function copyAnnotations(list: readonly Annotation[]): Annotation[] {
  return cloneAnnotations(list) ?? [];
}

const LENGTHS = ["x", "y", "width", "height", "radiusX", "radiusY", "startX", "startY", "tailX", "tailY", "radius", "strokeWidth", "fontSize"] as const;

/** The record with every position and length times k (page pixels to image pixels). */
export function scaleAnnotation(a: Annotation, k: number): Annotation {
  if (k === 1) return a;
  const next: Annotation = { ...a };
  for (const f of LENGTHS) {
    const v = a[f];
    if (typeof v === "number") (next as unknown as Record<string, number>)[f] = v * k;
  }
  if (a.points) next.points = a.points.map((v) => v * k);
  if (a.dash) next.dash = a.dash.map((v) => v * k);
  return next;
}

/**
 * The main window takes `width` x `height` as the screenshot's size and places the annotations
 * in its pixels, so both are given in the exported image's pixels, not in page pixels.
 */
export function handoffRecord(
  data: string,
  region: QuickRegion,
  annotations: readonly Annotation[],
  pixelRatio: number,
  stayInBackground: boolean,
): QuickHandoff {
  return {
    data,
    width: Math.max(1, Math.round(region.width * pixelRatio)),
    height: Math.max(1, Math.round(region.height * pixelRatio)),
    annotations: copyAnnotations(annotations).map((a) => scaleAnnotation(a, pixelRatio)),
    annotationCoordinateSpace: "image-local",
    skipInitialClipboardCopy: true,
    suppressMainWindowRestore: stayInBackground,
  };
}

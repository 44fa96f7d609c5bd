import { MAX_ZOOM, MIN_ZOOM, STAGE_MARGIN, TALL_IMAGE_TOP } from "../../model";

export interface Size {
  width: number;
  height: number;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface ScrollPos {
  left: number;
  top: number;
}

export const ZOOM_EPSILON = 0.0001;
export const TALL_VIEW_TOP_GAP = 40;
export const WHEEL_DELTA_LIMIT = 120;
export const WHEEL_ZOOM_RATE = 0.0025;

export function isTallImage(width: number, height: number): boolean {
  return width > 0 && height / width > 3;
}

/** Never above 1: small images are shown at actual size. */
export function computeFitZoom(viewport: Size, image: Size | null | undefined): number {
  if (!image) return 1;
  const availW = viewport.width - 2 * STAGE_MARGIN;
  const availH = viewport.height - 2 * STAGE_MARGIN;
  const z = isTallImage(image.width, image.height)
    ? Math.min(availW / image.width, 1)
    : Math.min(availW / image.width, availH / image.height, 1);
  return Number.isFinite(z) && z > 0 ? z : 1;
}

export function computeStageSize(viewport: Size, image: Size | null | undefined): Size {
  if (!image) return { width: viewport.width, height: viewport.height };
  const fit = computeFitZoom(viewport, image);
  return {
    width: Math.max(image.width + 2 * STAGE_MARGIN, Math.ceil(viewport.width / fit)),
    height: Math.max(image.height + 2 * STAGE_MARGIN, Math.ceil(viewport.height / fit)),
  };
}

export function computeImagePlacement(viewport: Size, image: Size | null | undefined): Rect {
  if (!image || !(image.width > 0) || !(image.height > 0)) return { x: 0, y: 0, width: 0, height: 0 };
  const stage = computeStageSize(viewport, image);
  return {
    x: (stage.width - image.width) / 2,
    y: isTallImage(image.width, image.height) ? TALL_IMAGE_TOP : (stage.height - image.height) / 2,
    width: image.width,
    height: image.height,
  };
}

export function clampZoom(z: number): number {
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, z));
}

/** The clamped zoom to apply, or null when the request changes nothing. */
export function nextZoom(current: number, target: number): number | null {
  if (!Number.isFinite(target)) return null;
  const z = clampZoom(target);
  return Math.abs(z - current) < ZOOM_EPSILON ? null : z;
}

/** Scroll offsets that keep the stage point under `anchor` (visible-area coordinates) fixed. */
export function anchoredScroll(
  scroll: ScrollPos,
  anchor: { x: number; y: number },
  oldZoom: number,
  newZoom: number,
): ScrollPos {
  const sx = (scroll.left + anchor.x) / oldZoom;
  const sy = (scroll.top + anchor.y) / oldZoom;
  return {
    left: Math.max(0, sx * newZoom - anchor.x),
    top: Math.max(0, sy * newZoom - anchor.y),
  };
}

/** Scroll offsets that centre the image (a tall one: its top 40 px below the visible top). */
export function centredScroll(placement: Rect, zoom: number, visible: Size): ScrollPos {
  const tall = isTallImage(placement.width, placement.height);
  const tx = (placement.x + placement.width / 2) * zoom;
  const ty = tall ? placement.y * zoom : (placement.y + placement.height / 2) * zoom;
  return {
    left: Math.max(0, tx - visible.width / 2),
    top: Math.max(0, tall ? ty - TALL_VIEW_TOP_GAP : ty - visible.height / 2),
  };
}

/** Wheel delta (deltaMode 0 pixels, 1 lines, 2 pages) to a zoom factor; wheel up zooms in. */
export function wheelZoomFactor(deltaY: number, deltaMode: number, pageHeight: number): number {
  const px = deltaMode === 1 ? deltaY * 16 : deltaMode === 2 ? deltaY * pageHeight : deltaY;
  const d = Math.max(-WHEEL_DELTA_LIMIT, Math.min(WHEEL_DELTA_LIMIT, px));
  return Math.exp(-d * WHEEL_ZOOM_RATE);
}

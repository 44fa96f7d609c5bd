// Page pixels (CSS pixels of one overlay's viewport) and desktop pixels (integer X11 root
// coordinates, the unit of every command and event between overlays), and the region rules.

import dragLook from "./dragLook.json";

/**
 * The drag rectangle's look (threshold, border, white edge, size label), also drawn by the
 * shell's cover: its header is made from the same file at build time, so edit it there only.
 */
export const DRAG_LOOK = dragLook;
export const SELECTION_ACCENT_COLOR = DRAG_LOOK.accent;
export const HANDLE_SIZE = 9;
export const EDGE_HIT_SIZE = 5;
export const MIN_REGION_SIZE = 20;
/** Movement beyond this (either axis) is a drag, not a click. */
export const CLICK_THRESHOLD = 6;
/** Page movement beyond this shows the drag rectangle. */
export const DRAG_DISPLAY_THRESHOLD = DRAG_LOOK.showBeyond;

export interface Point {
  x: number;
  y: number;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Style of a box laid over a rectangle of page pixels. */
export function fixedBox(r: Rect): { position: "fixed"; left: number; top: number; width: number; height: number } {
  return { position: "fixed", left: r.x, top: r.y, width: r.width, height: r.height };
}

export interface Bounds {
  width: number;
  height: number;
}

export interface OverlayMonitorGeometry {
  width: number;
  height: number;
  screenOffsetX: number;
  screenOffsetY: number;
  scaleX: number;
  scaleY: number;
}

/** Placement as get_overlay_window_info answers it, all in desktop (physical) pixels. */
export interface OverlayPlacement {
  width: number;
  height: number;
  screenOffsetX: number;
  screenOffsetY: number;
}

export interface Viewport {
  innerWidth: number;
  innerHeight: number;
  devicePixelRatio?: number;
}

export type ResizeHandle = "nw" | "ne" | "sw" | "se" | "n" | "s" | "w" | "e";
export type AdjustHandle = ResizeHandle | "move";

export interface HandleSpec {
  handle: ResizeHandle;
  cursor: string;
  style: Record<string, string | number>;
}

const OUT = -Math.floor(HANDLE_SIZE / 2) - 1; // −5: the handle's centre sits on the edge

export const RESIZE_HANDLES: readonly HandleSpec[] = [
  { handle: "nw", cursor: "nwse-resize", style: { top: OUT, left: OUT } },
  { handle: "ne", cursor: "nesw-resize", style: { top: OUT, right: OUT } },
  { handle: "sw", cursor: "nesw-resize", style: { bottom: OUT, left: OUT } },
  { handle: "se", cursor: "nwse-resize", style: { bottom: OUT, right: OUT } },
  { handle: "n", cursor: "ns-resize", style: { top: OUT, left: "50%", transform: "translateX(-50%)" } },
  { handle: "s", cursor: "ns-resize", style: { bottom: OUT, left: "50%", transform: "translateX(-50%)" } },
  { handle: "w", cursor: "ew-resize", style: { left: OUT, top: "50%", transform: "translateY(-50%)" } },
  { handle: "e", cursor: "ew-resize", style: { right: OUT, top: "50%", transform: "translateY(-50%)" } },
];

/** Nearest integer, halves upward (Math.round: 2.5 → 3, −2.5 → −2). */
export const round = (v: number): number => Math.round(v);

export function desktopRectToOverlayRegion(rect: Rect, g: OverlayMonitorGeometry): Rect | null {
  const left = Math.max(rect.x, g.screenOffsetX);
  const top = Math.max(rect.y, g.screenOffsetY);
  const right = Math.min(rect.x + rect.width, g.screenOffsetX + g.width);
  const bottom = Math.min(rect.y + rect.height, g.screenOffsetY + g.height);
  if (left >= right || top >= bottom) return null;
  return {
    x: (left - g.screenOffsetX) / g.scaleX,
    y: (top - g.screenOffsetY) / g.scaleY,
    width: (right - left) / g.scaleX,
    height: (bottom - top) / g.scaleY,
  };
}

export function clampRegion<R extends Rect>(region: R, bounds: Bounds, minimum = MIN_REGION_SIZE): R {
  let width = Math.max(minimum, round(region.width));
  let height = Math.max(minimum, round(region.height));
  let x = round(region.x);
  let y = round(region.y);
  if (x < 0) {
    width += x;
    x = 0;
  }
  if (y < 0) {
    height += y;
    y = 0;
  }
  width = Math.max(minimum, Math.min(width, bounds.width - x));
  height = Math.max(minimum, Math.min(height, bounds.height - y));
  x = Math.min(x, Math.max(0, bounds.width - width));
  y = Math.min(y, Math.max(0, bounds.height - height));
  return { ...region, x, y, width, height };
}

export function resizeRegion<R extends Rect>(region: R, handle: AdjustHandle, dx: number, dy: number, minimum = MIN_REGION_SIZE): R {
  if (handle === "move") return { ...region, x: region.x + dx, y: region.y + dy };
  let left = region.x;
  let top = region.y;
  let right = region.x + region.width;
  let bottom = region.y + region.height;
  if (handle.includes("n")) top += dy;
  if (handle.includes("s")) bottom += dy;
  if (handle.includes("w")) left += dx;
  if (handle.includes("e")) right += dx;
  let x = left;
  let y = top;
  let width = right - left;
  let height = bottom - top;
  if (width < 0) {
    x += width;
    width = -width;
  }
  if (height < 0) {
    y += height;
    height = -height;
  }
  return { ...region, x, y, width: Math.max(minimum, width), height: Math.max(minimum, height) };
}

export function isRegionInsideMonitor(rect: Rect, g: OverlayMonitorGeometry): boolean {
  return (
    rect.x >= g.screenOffsetX &&
    rect.y >= g.screenOffsetY &&
    rect.x + rect.width <= g.screenOffsetX + g.width &&
    rect.y + rect.height <= g.screenOffsetY + g.height
  );
}

export function exceedsDragThreshold(start: Point, end: Point, press?: Point | null, release?: Point | null): boolean {
  if (Math.abs(end.x - start.x) > CLICK_THRESHOLD || Math.abs(end.y - start.y) > CLICK_THRESHOLD) return true;
  if (press && release) {
    return Math.abs(release.x - press.x) > CLICK_THRESHOLD || Math.abs(release.y - press.y) > CLICK_THRESHOLD;
  }
  return false;
}

/** Desktop pixels per page pixel; the device pixel ratio until the placement is known. */
export function getOverlayScale(p: OverlayPlacement, v: Viewport): { scaleX: number; scaleY: number } {
  const dpr = v.devicePixelRatio && v.devicePixelRatio > 0 ? v.devicePixelRatio : 1;
  return {
    scaleX: p.width > 0 ? p.width / Math.max(v.innerWidth, 1) : dpr,
    scaleY: p.height > 0 ? p.height / Math.max(v.innerHeight, 1) : dpr,
  };
}

export function monitorGeometry(p: OverlayPlacement, v: Viewport): OverlayMonitorGeometry {
  return { ...p, ...getOverlayScale(p, v) };
}

export function toDesktopPoint(page: Point, p: OverlayPlacement, v: Viewport): Point {
  const { scaleX, scaleY } = getOverlayScale(p, v);
  return { x: p.screenOffsetX + round(page.x * scaleX), y: p.screenOffsetY + round(page.y * scaleY) };
}

export function desktopRectToPage(rect: Rect, p: OverlayPlacement, v: Viewport): Rect {
  const { scaleX, scaleY } = getOverlayScale(p, v);
  return {
    x: (rect.x - p.screenOffsetX) / scaleX,
    y: (rect.y - p.screenOffsetY) / scaleY,
    width: rect.width / scaleX,
    height: rect.height / scaleY,
  };
}

/** The rectangle spanned by two points: (min x, min y, |Δx|, |Δy|). */
export function spanRect(a: Point, b: Point): Rect {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(b.x - a.x), height: Math.abs(b.y - a.y) };
}

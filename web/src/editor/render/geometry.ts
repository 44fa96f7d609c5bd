export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Point {
  x: number;
  y: number;
}

/** A box drawn leftwards or upwards (negative size) as the same area with a positive size. */
export function normalizeBox(a: { x?: number; y?: number; width?: number; height?: number }): Box {
  const w = a.width ?? 0;
  const h = a.height ?? 0;
  const width = Math.abs(w);
  const height = Math.abs(h);
  return {
    x: (a.x ?? 0) - (w < 0 ? width : 0),
    y: (a.y ?? 0) - (h < 0 ? height : 0),
    width,
    height,
  };
}

export const SPEECH_MIN_WIDTH = 60;
export const SPEECH_MIN_HEIGHT = 36;

export interface SpeechGeometry {
  baseCentre: number;
  baseWidth: number;
  baseLeft: number;
  baseRight: number;
  defaultTip: Point;
}

export function speechBubbleGeometry(w: number, h: number): SpeechGeometry {
  const u = Math.max(18, Math.min(w - 18, 0.3 * w));
  const c = Math.max(14, Math.min(28, 0.14 * w));
  return {
    baseCentre: u,
    baseWidth: c,
    baseLeft: u - c / 2,
    baseRight: u + c / 2,
    defaultTip: { x: Math.max(8, u - 0.9 * c), y: h + Math.max(12, Math.min(24, 0.35 * h)) },
  };
}

/** The tail tip in the bubble's own coordinates. */
export function speechTip(a: { x?: number; y?: number; tailX?: number; tailY?: number }, w: number, h: number): Point {
  if (typeof a.tailX === "number" && typeof a.tailY === "number") {
    return { x: a.tailX - (a.x ?? 0), y: a.tailY - (a.y ?? 0) };
  }
  return speechBubbleGeometry(w, h).defaultTip;
}

// The upper bound wins when the bounds cross.
function clamp(v: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, v));
}

function num(n: number): string {
  const r = Math.round(n * 1e6) / 1e6;
  const s = String(Object.is(r, -0) ? 0 : r);
  return s.includes("e") ? r.toFixed(6).replace(/\.?0+$/, "") : s;
}

export function speechBubblePath(w: number, h: number, tipX: number, tipY: number): string {
  const r = Math.max(4, Math.min(14, w / 2 - 1, h / 2 - 1));
  const g = speechBubbleGeometry(w, h);
  const a = clamp(g.baseLeft, r + 1, w - r - 5);
  const b = clamp(g.baseRight, a + 4, w - r - 1);
  const tx = clamp(tipX, 0, w);
  const ty = Math.max(h + 4, tipY);
  const cmds: [string, number[]][] = [
    ["M", [r, 0]],
    ["H", [w - r]],
    ["Q", [w, 0, w, r]],
    ["V", [h - r]],
    ["Q", [w, h, w - r, h]],
    ["H", [b]],
    ["L", [tx, ty]],
    ["L", [a, h]],
    ["H", [r]],
    ["Q", [0, h, 0, h - r]],
    ["V", [r]],
    ["Q", [0, 0, r, 0]],
    ["Z", []],
  ];
  return cmds.map(([c, v]) => (v.length ? `${c} ${v.map(num).join(" ")}` : c)).join(" ");
}

export interface RedactionPatch {
  /** The overlap's place relative to the box's top-left corner, in stage units. */
  x: number;
  y: number;
  width: number;
  height: number;
  /** The crop rectangle in the source bitmap's pixels. */
  crop: Box;
}

/** The part of a redaction box that lies over the screenshot, or null when none does. */
export function redactionPatch(
  box: Box,
  sourceRect: Box | null | undefined,
  imageSize: { width: number; height: number } | null | undefined,
): RedactionPatch | null {
  if (!sourceRect || !imageSize || !(sourceRect.width > 0) || !(sourceRect.height > 0)) return null;
  if (!(imageSize.width > 0) || !(imageSize.height > 0)) return null;
  const left = Math.max(box.x, sourceRect.x);
  const top = Math.max(box.y, sourceRect.y);
  const right = Math.min(box.x + box.width, sourceRect.x + sourceRect.width);
  const bottom = Math.min(box.y + box.height, sourceRect.y + sourceRect.height);
  const ow = right - left;
  const oh = bottom - top;
  if (!(ow > 0) || !(oh > 0)) return null;
  const iw = imageSize.width;
  const ih = imageSize.height;
  const fx = (left - sourceRect.x) / sourceRect.width;
  const fy = (top - sourceRect.y) / sourceRect.height;
  return {
    x: left - box.x,
    y: top - box.y,
    width: ow,
    height: oh,
    crop: {
      x: clamp(fx * iw, 0, iw),
      y: clamp(fy * ih, 0, ih),
      width: clamp((ow / sourceRect.width) * iw, 1, iw),
      height: clamp((oh / sourceRect.height) * ih, 1, ih),
    },
  };
}

export function stepTextOffset(stepNumber: number | undefined): Point {
  return { x: (stepNumber ?? 1) >= 10 ? -10 : -5, y: -8 };
}

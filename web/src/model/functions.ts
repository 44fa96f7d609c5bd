// Pure helpers of the editor model: no React, no Konva.
import type { Annotation } from "./annotation";
import { MIN_STROKE_LENGTH, STAGE_MARGIN, TALL_IMAGE_TOP } from "./constants";

export type CaptureMode = "fullscreen" | "monitor" | "region" | "window" | "scrolling";

export interface Viewport {
  width: number;
  height: number;
}

/** Konva dash pattern of a line style; undefined for solid (and anything unknown). */
export function dashForLineStyle(style: string): number[] | undefined {
  if (style === "dashed") return [10, 5];
  if (style === "dotted") return [2, 6];
  return undefined;
}

/** Shallow copies with fresh `points` and `dash` arrays; undefined for an absent or empty list. */
export function cloneAnnotations(list: readonly Annotation[] | null | undefined): Annotation[] | undefined {
  if (!list || list.length === 0) return undefined;
  return list.map((a) => {
    const copy: Annotation = { ...a };
    if (a.points) copy.points = [...a.points];
    else delete copy.points;
    if (a.dash) copy.dash = [...a.dash];
    else delete copy.dash;
    return copy;
  });
}

export interface StageLayout {
  /** Zoom at which the image fits the viewport (at most 1). */
  fit: number;
  stageWidth: number;
  stageHeight: number;
  /** Top-left corner of the image in the stage. */
  offset: { x: number; y: number };
}

export function isTallImage(imageWidth: number, imageHeight: number): boolean {
  return imageHeight / imageWidth > 3;
}

/** Padded-stage geometry for an image shown in a viewport of CSS pixels. */
export function stageLayout(imageWidth: number, imageHeight: number, viewport: Viewport): StageLayout {
  const availW = viewport.width - 2 * STAGE_MARGIN;
  const availH = viewport.height - 2 * STAGE_MARGIN;
  const tall = isTallImage(imageWidth, imageHeight);
  let fit = tall
    ? Math.min(availW / imageWidth, 1)
    : Math.min(availW / imageWidth, availH / imageHeight, 1);
  if (!Number.isFinite(fit) || fit <= 0) fit = 1;
  const stageWidth = Math.max(imageWidth + 2 * STAGE_MARGIN, Math.ceil(viewport.width / fit));
  const stageHeight = Math.max(imageHeight + 2 * STAGE_MARGIN, Math.ceil(viewport.height / fit));
  return {
    fit,
    stageWidth,
    stageHeight,
    offset: {
      x: (stageWidth - imageWidth) / 2,
      y: tall ? TALL_IMAGE_TOP : (stageHeight - imageHeight) / 2,
    },
  };
}

export function imageOffsetInStage(imageWidth: number, imageHeight: number, viewport: Viewport): { x: number; y: number } {
  return stageLayout(imageWidth, imageHeight, viewport).offset;
}

/** Annotations arriving with a capture, moved into stage units when they are image-local. */
export function placeImageLocalAnnotations(
  annotations: readonly Annotation[] | null | undefined,
  coordinateSpace: string | null | undefined,
  imageWidth: number,
  imageHeight: number,
  viewport: Viewport,
): Annotation[] {
  const copies = cloneAnnotations(annotations) ?? [];
  if (coordinateSpace !== "image-local") return copies;
  const { x: dx, y: dy } = imageOffsetInStage(imageWidth, imageHeight, viewport);
  if (dx === 0 && dy === 0) return copies;
  for (const a of copies) {
    a.x += dx;
    a.y += dy;
    if (a.startX !== undefined) a.startX += dx;
    if (a.startY !== undefined) a.startY += dy;
    if (a.tailX !== undefined) a.tailX += dx;
    if (a.tailY !== undefined) a.tailY += dy;
    if (a.points) a.points = a.points.map((v, i) => v + (i % 2 === 0 ? dx : dy));
  }
  return copies;
}

export function normalizeCaptureMode(mode: unknown): CaptureMode | undefined {
  switch (mode) {
    case "fullscreen":
    case "monitor":
    case "region":
    case "window":
    case "scrolling":
      return mode;
    case "region-window":
    case "native-selector":
      return "region";
    default:
      return undefined;
  }
}

export function fontStyleFor({ isBold, isItalic }: { isBold: boolean; isItalic: boolean }): "bold italic" | "bold" | "italic" | "normal" {
  if (isBold && isItalic) return "bold italic";
  if (isBold) return "bold";
  if (isItalic) return "italic";
  return "normal";
}

/** Whether a stroke's two ends lie at least MIN_STROKE_LENGTH apart. */
export function isLongEnough(points: readonly number[] | null | undefined): boolean {
  if (!points || points.length < 4) return false;
  const x0 = points[0] ?? 0;
  const y0 = points[1] ?? 0;
  const x1 = points[points.length - 2] ?? x0;
  const y1 = points[points.length - 1] ?? y0;
  return Math.hypot(x1 - x0, y1 - y0) >= MIN_STROKE_LENGTH;
}

function decodeBase64(text: string): Uint8Array | null {
  try {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  } catch {
    return null;
  }
}

/** Image bytes from the forms they reach the page in; null when none fits. */
export function toImageBytes(value: unknown): Uint8Array | null {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer.slice(value.byteOffset, value.byteOffset + value.byteLength) as ArrayBuffer);
  if (Array.isArray(value)) return Uint8Array.from(value as number[]);
  if (typeof value === "string") {
    return decodeBase64(value.includes(",") ? value.split(",")[1] : value);
  }
  if (value && typeof value === "object" && "data" in value) {
    const inner = (value as { data: unknown }).data;
    if (inner !== undefined) return toImageBytes(inner);
  }
  return null;
}

/** Text of any thrown value, for logs and alerts. */
export function errorMessage(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === "string") return error;
  try {
    const json = JSON.stringify(error);
    if (typeof json === "string") return json;
  } catch {
    // fall through to the plain text form
  }
  return String(error);
}

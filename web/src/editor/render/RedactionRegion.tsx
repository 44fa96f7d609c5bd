import Konva from "konva";
import { useMemo, type Ref } from "react";
import { Group, Image as KImage, Rect } from "react-konva";
import type { Annotation } from "../../model";
import { normalizeBox, redactionPatch, type Box } from "./geometry";

export type RedactionMode = "blur" | "pixelate";
export type SourceImage = HTMLImageElement | HTMLCanvasElement | ImageBitmap;

export const BLUR_RADIUS = 28;
export const PIXEL_SIZE = 12;
const PLACEHOLDER_FILL: Record<RedactionMode, string> = {
  blur: "rgba(110, 110, 110, 0.45)",
  pixelate: "rgba(90, 90, 90, 0.55)",
};

export function imageSizeOf(img: SourceImage | null | undefined): { width: number; height: number } | null {
  if (!img) return null;
  const el = img as HTMLImageElement;
  const width = el.naturalWidth || img.width;
  const height = el.naturalHeight || img.height;
  return width > 0 && height > 0 ? { width, height } : null;
}

/**
 * The crop of the screenshot's own pixels with the filter run at the bitmap's size, the radius
 * and block size in image pixels: a redaction must hide the same detail at every zoom and in
 * every export, so it is never filtered on a downscaled or zoom-dependent copy.
 */
export function filteredPatch(
  source: SourceImage,
  crop: { x: number; y: number; width: number; height: number },
  mode: RedactionMode,
): HTMLCanvasElement | null {
  const width = Math.max(1, Math.round(crop.width));
  const height = Math.max(1, Math.round(crop.height));
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const g = canvas.getContext("2d", { willReadFrequently: true });
  if (!g) return null;
  g.drawImage(source as CanvasImageSource, crop.x, crop.y, crop.width, crop.height, 0, 0, width, height);
  const pixels = g.getImageData(0, 0, width, height);
  const run = (mode === "blur" ? Konva.Filters.Blur : Konva.Filters.Pixelate) as unknown as (
    this: unknown,
    data: ImageData,
    pixelRatio: number,
  ) => void;
  run.call({ blurRadius: () => BLUR_RADIUS, pixelSize: () => PIXEL_SIZE }, pixels, 1);
  g.putImageData(pixels, 0, 0);
  return canvas;
}

export interface RedactionRegionProps {
  annotation: Annotation;
  mode: RedactionMode;
  sourceImage?: SourceImage | null;
  sourceRect?: Box | null;
  showOutline?: boolean;
  nodeRef?: Ref<Konva.Group>;
  commonProps?: Record<string, unknown>;
}

export function RedactionRegion({
  annotation,
  mode,
  sourceImage,
  sourceRect,
  showOutline = false,
  nodeRef,
  commonProps,
}: RedactionRegionProps) {
  const { x, y, width, height } = annotation;
  const box = useMemo(() => normalizeBox({ x, y, width, height }), [x, y, width, height]);
  const sx = sourceRect?.x ?? 0;
  const sy = sourceRect?.y ?? 0;
  const sw = sourceRect?.width ?? 0;
  const sh = sourceRect?.height ?? 0;
  const patch = useMemo(
    () => redactionPatch(box, { x: sx, y: sy, width: sw, height: sh }, imageSizeOf(sourceImage)),
    [box, sx, sy, sw, sh, sourceImage],
  );
  const filtered = useMemo(
    () => (patch && sourceImage ? filteredPatch(sourceImage, patch.crop, mode) : null),
    [patch, sourceImage, mode],
  );

  if (box.width === 0 || box.height === 0) return null;
  return (
    <Group {...commonProps} ref={nodeRef} x={box.x} y={box.y}>
      {patch && filtered ? (
        <KImage
          id="annotation"
          x={patch.x}
          y={patch.y}
          width={patch.width}
          height={patch.height}
          image={filtered}
          perfectDrawEnabled={false}
        />
      ) : (
        <Rect id="annotation" width={box.width} height={box.height} fill={PLACEHOLDER_FILL[mode]} />
      )}
      {showOutline && (
        <Rect
          id="annotation"
          name="selection-outline"
          width={box.width}
          height={box.height}
          fill="transparent"
          stroke={annotation.strokeColor}
          strokeWidth={annotation.strokeWidth}
        />
      )}
    </Group>
  );
}

import Konva from "konva";
import { useEffect, useMemo, useRef, type Ref } from "react";
import { Group, Image as KImage, Rect } from "react-konva";
import type { Annotation } from "../model";
import { normalizeBox, redactionPatch, type Box } from "./geometry";

export type RedactionMode = "blur" | "pixelate";
export type SourceImage = HTMLImageElement | HTMLCanvasElement | ImageBitmap;

export const BLUR_RADIUS = 28;
export const PIXEL_SIZE = 12;
const PLACEHOLDER_FILL: Record<RedactionMode, string> = {
  blur: "rgba(110, 110, 110, 0.45)",
  pixelate: "rgba(90, 90, 90, 0.55)",
};

/** Cache density for a zoom: steps of a power of two, so small zoom changes keep the cache. */
export function cacheRatio(zoom: number, deviceRatio: number = Konva.pixelRatio || 1): number {
  const want = Math.max(0.0625, Math.min(deviceRatio, zoom * deviceRatio));
  if (want >= deviceRatio) return deviceRatio;
  return Math.min(deviceRatio, 2 ** Math.ceil(Math.log2(want)));
}

export function imageSizeOf(img: SourceImage | null | undefined): { width: number; height: number } | null {
  if (!img) return null;
  const el = img as HTMLImageElement;
  const width = el.naturalWidth || img.width;
  const height = el.naturalHeight || img.height;
  return width > 0 && height > 0 ? { width, height } : null;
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
  const imageRef = useRef<Konva.Image>(null);

  // Filters run on a cached bitmap: rebuild it whenever what it shows changes. The cache is made
  // at the density the canvas shows (zoom times device ratio, never above the device ratio), so a
  // zoomed-out 4K capture is not filtered at full size on every draft move; Konva scales the blur
  // radius and pixel size by that ratio, so the look in stage units stays the same.
  useEffect(() => {
    const node = imageRef.current;
    if (!node || !patch) return;
    const stage = node.getStage();
    let ratio = 0;
    const rebuild = (force: boolean) => {
      const want = cacheRatio(stage?.scaleX() ?? 1);
      if (!force && want === ratio) return;
      ratio = want;
      node.clearCache();
      node.cache({ pixelRatio: ratio });
      node.getLayer()?.batchDraw();
    };
    rebuild(true);
    const onZoom = () => rebuild(false);
    stage?.on("scaleXChange", onZoom);
    return () => {
      stage?.off("scaleXChange", onZoom);
    };
  }, [patch, mode, sourceImage]);

  if (box.width === 0 || box.height === 0) return null;
  return (
    <Group {...commonProps} ref={nodeRef} x={box.x} y={box.y}>
      {patch && sourceImage ? (
        <KImage
          ref={imageRef}
          id="annotation"
          x={patch.x}
          y={patch.y}
          width={patch.width}
          height={patch.height}
          image={sourceImage as CanvasImageSource}
          crop={patch.crop}
          filters={mode === "blur" ? [Konva.Filters.Blur] : [Konva.Filters.Pixelate]}
          blurRadius={mode === "blur" ? BLUR_RADIUS : undefined}
          pixelSize={mode === "pixelate" ? PIXEL_SIZE : undefined}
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

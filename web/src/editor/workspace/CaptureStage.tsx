// The editor's canvas: the capture and its annotations on a Konva stage. It lives in a chunk of its
// own (see captureStageLoader.ts), so the canvas library is loaded once there is a capture to show.
import type Konva from "konva";
import { useEffect, type CSSProperties, type RefObject } from "react";
import { Group, Image as KImage, Layer, Rect, Stage } from "react-konva";
import type { AnnotationTools } from "../tools";
import type { Rect as Box } from "../viewport/viewportMath";
import { AnnotationLayers } from "./AnnotationLayers";
import { displayCopyOf } from "./useScreenshotImage";

export interface CapturePage {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface CaptureStageProps {
  stageRef: RefObject<Konva.Stage | null>;
  width: number;
  height: number;
  zoom: number;
  style: CSSProperties;
  tools: AnnotationTools;
  showDraft: boolean;
  image: HTMLImageElement | null;
  imageRect: Box;
  /** Two or more: a capture of several pages, each drawn as a card of its own. */
  pages: CapturePage[];
  bitmapScaleX: number;
  bitmapScaleY: number;
  /** The stage exists (its ref is set). */
  onMounted: () => void;
}

// On screen, from the view-sized copy while that is as sharp as the zoom shows; an export (drawn
// on a canvas of its own) and a closer zoom take the full pixels.
function drawCaptureSurface(ctx: Konva.Context, shape: Konva.Shape): void {
  const img = (shape as Konva.Image).image() as HTMLImageElement | undefined;
  if (!img) return;
  const w = shape.width();
  const h = shape.height();
  const copy = displayCopyOf(img);
  const onScreen = ctx.canvas === shape.getLayer()?.getCanvas();
  const shownScale = shape.getAbsoluteScale().x * ctx.canvas.getPixelRatio() * (w / img.naturalWidth);
  const sharp = copy && shownScale <= (copy.width / img.naturalWidth) * 1.001;
  ctx.drawImage(onScreen && sharp ? copy : img, 0, 0, w, h);
}

const CARD_SHADOW = { shadowColor: "rgba(27, 34, 50, 0.16)", shadowBlur: 24, shadowOffsetY: 8 };

export function CaptureStage(p: CaptureStageProps) {
  const { image, imageRect: r0, pages, onMounted } = p;
  useEffect(onMounted, [onMounted]);
  return (
    <Stage
      ref={p.stageRef}
      width={p.width}
      height={p.height}
      scaleX={p.zoom}
      scaleY={p.zoom}
      style={p.style}
      onMouseDown={p.tools.handleMouseDown}
      onMouseMove={p.tools.handleMouseMove}
      onMouseUp={p.tools.handleMouseUp}
    >
      {/* The tools take a press anywhere off an annotation alike, so the picture needs no hit canvas. */}
      <Layer listening={false}>
        {image &&
          (pages.length >= 2 ? (
            pages.map((pg, i) => {
              const r = { x: r0.x + pg.x, y: r0.y + pg.y, width: pg.width, height: pg.height };
              return (
                <Group key={`capture-page-${i}`}>
                  <Rect {...r} fill="#ffffff" cornerRadius={4} {...CARD_SHADOW} />
                  <KImage
                    name="capture-surface"
                    {...r}
                    image={image}
                    crop={{ x: pg.x * p.bitmapScaleX, y: pg.y * p.bitmapScaleY, width: pg.width * p.bitmapScaleX, height: pg.height * p.bitmapScaleY }}
                  />
                </Group>
              );
            })
          ) : (
            <>
              <Rect {...r0} fill="#ffffff" cornerRadius={4} {...CARD_SHADOW} />
              <KImage name="capture-surface" {...r0} image={image} sceneFunc={drawCaptureSurface} />
            </>
          ))}
      </Layer>
      <AnnotationLayers tools={p.tools} showDraft={p.showDraft} sourceImage={image} sourceRect={r0} />
    </Stage>
  );
}

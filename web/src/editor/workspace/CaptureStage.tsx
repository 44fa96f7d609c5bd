// The editor's canvas: the capture and its annotations on a Konva stage. It lives in a chunk of its
// own (see captureStageLoader.ts), so the canvas library is loaded once there is a capture to show.
import type Konva from "konva";
import { useEffect, useLayoutEffect, useRef, type CSSProperties, type RefObject } from "react";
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

// Whether the view-sized copy is as sharp as the picture drawn `shownWidth` device pixels wide.
const copyIsSharp = (copy: HTMLCanvasElement, shownWidth: number): boolean => shownWidth <= copy.width * 1.001;

// On screen, from the view-sized copy while that is as sharp as the zoom shows; an export (drawn
// on a canvas of its own) and a closer zoom take the full pixels.
function drawCaptureSurface(ctx: Konva.Context, shape: Konva.Shape): void {
  const img = (shape as Konva.Image).image() as HTMLImageElement | undefined;
  if (!img) return;
  const onScreen = ctx.canvas === shape.getLayer()?.getCanvas();
  // The page shows the copy itself (see PictureCard) and the layer has no pixels.
  if (onScreen && ctx.canvas.width === 0) return;
  const w = shape.width();
  const h = shape.height();
  const copy = displayCopyOf(img);
  const shownWidth = shape.getAbsoluteScale().x * ctx.canvas.getPixelRatio() * w;
  ctx.drawImage(onScreen && copy && copyIsSharp(copy, shownWidth) ? copy : img, 0, 0, w, h);
}

const CARD_SHADOW = { shadowColor: "rgba(27, 34, 50, 0.16)", shadowBlur: 24, shadowOffsetY: 8 };

// The fitted capture as the page's own element: the copy is already the picture at the view's
// size, and a stage layer drawn from it would hold it once more at the whole stage's size (tens
// of MB at 4K). Placed in the scroll area's content, under the stage, where the layer draws it.
function PictureCard({ copy, rect, zoom }: { copy: HTMLCanvasElement; rect: Box; zoom: number }) {
  const host = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = host.current;
    if (!el) return;
    copy.style.cssText = "display:block;width:100%;height:100%";
    el.appendChild(copy);
    return () => {
      if (copy.parentNode === el) el.removeChild(copy);
    };
  }, [copy]);
  const { shadowColor, shadowBlur, shadowOffsetY } = CARD_SHADOW;
  return (
    <div
      ref={host}
      data-testid="capture-picture"
      style={{
        position: "absolute",
        left: rect.x * zoom,
        top: rect.y * zoom,
        width: rect.width * zoom,
        height: rect.height * zoom,
        background: "#ffffff",
        // The stage scales a corner and a shadow with its zoom.
        borderRadius: 4 * zoom,
        boxShadow: `0 ${shadowOffsetY * zoom}px ${shadowBlur * zoom}px ${shadowColor}`,
        pointerEvents: "none",
      }}
    />
  );
}

export function CaptureStage(p: CaptureStageProps) {
  const { image, imageRect: r0, pages, onMounted } = p;
  useEffect(onMounted, [onMounted]);
  const pictureLayer = useRef<Konva.Layer>(null);
  const copy = image && pages.length < 2 ? displayCopyOf(image) : undefined;
  const dpr = window.devicePixelRatio || 1;
  const pageCopy = copy && copyIsSharp(copy, r0.width * p.zoom * dpr) ? copy : null;
  // While the page shows the copy, the picture layer keeps no pixels (the stage sizes its layers
  // again on every resize); they come back, drawn, once it shows the picture again.
  useLayoutEffect(() => {
    const layer = pictureLayer.current;
    if (!layer) return;
    const canvas = layer.getCanvas();
    if (pageCopy) {
      if (canvas.width !== 0 || canvas.height !== 0) canvas.setSize(0, 0);
    } else if (canvas.width === 0 && p.width > 0 && p.height > 0) {
      canvas.setSize(p.width, p.height);
      layer.batchDraw();
    }
  });
  return (
    <>
      {pageCopy && <PictureCard copy={pageCopy} rect={r0} zoom={p.zoom} />}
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
        <Layer ref={pictureLayer} listening={false}>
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
    </>
  );
}

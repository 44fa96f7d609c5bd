import { useLayoutEffect, useRef, type CSSProperties, type MouseEventHandler, type ReactNode } from "react";
import { fixedBox, round, type Rect } from "./geometry";
import { OVERLAY_FONT_FAMILY } from "./RegionAdjuster";
import { hasSlice, SelectionBox, type RegionFeed } from "./SelectionBox";

/** One box found under the pointer: page pixels for drawing, desktop pixels as looked up. */
export interface DetectedElement {
  x: number;
  y: number;
  width: number;
  height: number;
  name: string;
  type: string;
  screenX: number;
  screenY: number;
  screenWidth: number;
  screenHeight: number;
}

export interface OverlayFrameProps {
  background: string;
  /** The frozen slice already drawn on a canvas, stretched over the whole surface. */
  backgroundCanvas?: HTMLCanvasElement | null;
  showDimLayer: boolean;
  instruction: string;
  isDragging: boolean;
  region: Rect | null;
  /** The drag rectangle's moves, drawn without a render. */
  regionFeed?: RegionFeed;
  isEditing?: boolean;
  detectedElements: readonly DetectedElement[];
  showDetectedElements: boolean;
  onMouseDown?: MouseEventHandler<HTMLDivElement>;
  onMouseMove?: MouseEventHandler<HTMLDivElement>;
  onMouseUp?: MouseEventHandler<HTMLDivElement>;
  onContextMenu?: MouseEventHandler<HTMLDivElement>;
  onCancel?: () => void;
  children?: ReactNode;
}

const DIM = "rgba(7, 9, 14, 0.52)";
const PILL_BG = "rgba(30, 30, 46, 0.9)";
const PILL_BORDER = "1px solid rgba(255,255,255,0.1)";

const pillChrome: CSSProperties = {
  background: PILL_BG,
  backdropFilter: "blur(8px)",
  WebkitBackdropFilter: "blur(8px)",
  color: "#cdd6f4",
  fontFamily: OVERLAY_FONT_FAMILY,
  border: PILL_BORDER,
};

const hasArea = (r: Rect | null | undefined): r is Rect => !!r && r.width > 0 && r.height > 0;

export function elementLabel(el: DetectedElement): string {
  return `${el.name || el.type} - ${round(el.width)} x ${round(el.height)}`;
}

/** Puts the given canvas itself in the page: it is drawn once and never copied. */
function CanvasHost({ canvas }: { canvas: HTMLCanvasElement }) {
  const host = useRef<HTMLDivElement | null>(null);
  useLayoutEffect(() => {
    const el = host.current;
    if (!el) return;
    Object.assign(canvas.style, { position: "absolute", inset: "0", width: "100%", height: "100%", display: "block" });
    el.appendChild(canvas);
    return () => {
      if (canvas.parentNode === el) el.removeChild(canvas);
    };
  }, [canvas]);
  return <div data-layer="slice" ref={host} style={{ position: "fixed", inset: 0, pointerEvents: "none" }} />;
}

/** The overlay's full-viewport surface; the view owns every piece of state. */
export function OverlayFrame({
  background,
  backgroundCanvas,
  showDimLayer,
  instruction,
  isDragging,
  region,
  regionFeed,
  isEditing = false,
  detectedElements,
  showDetectedElements,
  onMouseDown,
  onMouseMove,
  onMouseUp,
  onContextMenu,
  onCancel,
  children,
}: OverlayFrameProps) {
  const regionShown = hasArea(region);
  // With a slice the box shows an undimmed copy of it over the dim layer; without one the box's
  // shadow does the dimming, and the dim layer would darken the region itself.
  const boxDims = regionShown && !isEditing && !hasSlice(backgroundCanvas ?? background);
  return (
    <div
      data-overlay-surface=""
      onMouseDown={onMouseDown}
      onMouseMove={onMouseMove}
      onMouseUp={onMouseUp}
      onContextMenu={onContextMenu}
      style={{
        position: "fixed",
        inset: 0,
        background,
        cursor: "crosshair",
        userSelect: "none",
        WebkitUserSelect: "none",
      }}
    >
      {backgroundCanvas && <CanvasHost canvas={backgroundCanvas} />}
      {showDimLayer && !(isEditing && regionShown) && !boxDims && (
        <div data-layer="dim" style={{ position: "fixed", inset: 0, background: DIM, pointerEvents: "none" }} />
      )}
      {showDetectedElements && !isDragging &&
        detectedElements.map((el, i) => (
          <div
            key={i}
            data-layer="element"
            style={{
              ...fixedBox(el),
              boxSizing: "border-box",
              border: "3px dotted #1B2232",
              background: "rgba(27, 34, 50, 0.08)",
              transition: "all 0.15s ease-out",
              pointerEvents: "none",
              zIndex: 10,
            }}
          >
            <div
              data-element-label=""
              style={{
                position: "absolute",
                left: 0,
                top: -32,
                maxWidth: el.width,
                boxSizing: "border-box",
                background: "#1B2232",
                color: "white",
                fontFamily: OVERLAY_FONT_FAMILY,
                fontSize: 12,
                fontWeight: 600,
                padding: "4px 12px",
                borderRadius: 6,
                whiteSpace: "nowrap",
                overflow: "hidden",
                textOverflow: "ellipsis",
              }}
            >
              {elementLabel(el)}
            </div>
          </div>
        ))}
      {regionShown && !isEditing && (
        <SelectionBox region={region} background={backgroundCanvas ?? background} clear={showDimLayer} feed={regionFeed} />
      )}
      {!isDragging && !isEditing && (
        <div
          data-layer="pill"
          style={{
            ...pillChrome,
            position: "fixed",
            top: 16,
            left: "50%",
            transform: "translateX(-50%)",
            fontSize: 14,
            padding: "8px 20px",
            borderRadius: 8,
            whiteSpace: "nowrap",
            pointerEvents: "none",
            zIndex: 100,
          }}
        >
          {instruction}
        </div>
      )}
      <button
        type="button"
        data-layer="close"
        aria-label="Cancel"
        onMouseDown={(e) => e.stopPropagation()}
        onClick={(e) => {
          e.stopPropagation();
          onCancel?.();
        }}
        style={{
          ...pillChrome,
          position: "fixed",
          top: 16,
          right: 16,
          width: 36,
          height: 36,
          padding: 0,
          fontSize: 18,
          borderRadius: 8,
          cursor: "pointer",
          display: "flex",
          alignItems: "center",
          justifyContent: "center",
          zIndex: 100,
        }}
      >
        ×
      </button>
      {children}
    </div>
  );
}

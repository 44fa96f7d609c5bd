import { useEffect, useRef, type CSSProperties, type PointerEvent as ReactPointerEvent } from "react";
import {
  clampRegion,
  DRAG_LOOK,
  EDGE_HIT_SIZE,
  fixedBox,
  HANDLE_SIZE,
  RESIZE_HANDLES,
  resizeRegion,
  round,
  SELECTION_ACCENT_COLOR,
  type AdjustHandle,
  type Bounds,
  type Point,
  type Rect,
} from "./geometry";

export const OVERLAY_FONT_FAMILY = "-apple-system, BlinkMacSystemFont, 'Segoe UI', sans-serif";
export const DIM_SHADOW = "0 0 0 9999px rgba(7,9,14,0.52)";
export const EDGE_SHADOW = `0 0 0 ${DRAG_LOOK.edge}px rgba(255,255,255,${DRAG_LOOK.edgeAlpha})`;

export interface RegionAdjusterProps {
  region: Rect;
  bounds: Bounds;
  onRegionChange: (region: Rect) => void;
  onAdjustStart?: () => void;
  onAdjustEnd?: () => void;
  showDimLayer?: boolean;
  showSizeLabel?: boolean;
  zIndex?: number;
}

interface Adjustment {
  handle: AdjustHandle;
  region: Rect;
  pointer: Point;
}

export const sizeLabelStyle: CSSProperties = {
  position: "absolute",
  left: 0,
  top: -DRAG_LOOK.labelRise,
  background: `rgba(${DRAG_LOOK.plate.join(", ")})`,
  color: "white",
  fontFamily: OVERLAY_FONT_FAMILY,
  fontSize: DRAG_LOOK.labelFontPx,
  fontWeight: DRAG_LOOK.labelFontWeight,
  padding: `${DRAG_LOOK.labelPadY}px ${DRAG_LOOK.labelPadX}px`,
  borderRadius: DRAG_LOOK.labelRadius,
  whiteSpace: "nowrap",
  pointerEvents: "none",
};

const STRIP = EDGE_HIT_SIZE + 2;

// Each strip reaches EDGE_HIT_SIZE outside its edge and leaves the corners to the handles.
const STRIPS: { side: string; style: CSSProperties }[] = [
  { side: "top", style: { top: -EDGE_HIT_SIZE, left: HANDLE_SIZE, right: HANDLE_SIZE, height: STRIP } },
  { side: "bottom", style: { bottom: -EDGE_HIT_SIZE, left: HANDLE_SIZE, right: HANDLE_SIZE, height: STRIP } },
  { side: "left", style: { left: -EDGE_HIT_SIZE, top: HANDLE_SIZE, bottom: HANDLE_SIZE, width: STRIP } },
  { side: "right", style: { right: -EDGE_HIT_SIZE, top: HANDLE_SIZE, bottom: HANDLE_SIZE, width: STRIP } },
];

/** The region box with move strips and resize handles; the parent owns the region. */
export function RegionAdjuster({
  region,
  bounds,
  onRegionChange,
  onAdjustStart,
  onAdjustEnd,
  showDimLayer = false,
  showSizeLabel = true,
  zIndex = 40,
}: RegionAdjusterProps) {
  const active = useRef<Adjustment | null>(null);
  const latest = useRef({ bounds, onRegionChange, onAdjustEnd });
  latest.current = { bounds, onRegionChange, onAdjustEnd };

  useEffect(() => {
    const onMove = (e: PointerEvent) => {
      const a = active.current;
      if (!a) return;
      e.preventDefault();
      const next = resizeRegion(a.region, a.handle, e.clientX - a.pointer.x, e.clientY - a.pointer.y);
      latest.current.onRegionChange(clampRegion(next, latest.current.bounds));
    };
    const onEnd = () => {
      if (!active.current) return;
      active.current = null;
      latest.current.onAdjustEnd?.();
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onEnd);
    window.addEventListener("pointercancel", onEnd);
    return () => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onEnd);
      window.removeEventListener("pointercancel", onEnd);
    };
  }, []);

  if (!(region.width > 0) || !(region.height > 0)) return null;

  const press = (handle: AdjustHandle) => (e: ReactPointerEvent<HTMLElement>) => {
    e.preventDefault();
    e.stopPropagation();
    active.current = { handle, region: { ...region }, pointer: { x: e.clientX, y: e.clientY } };
    onAdjustStart?.();
    try {
      e.currentTarget.setPointerCapture(e.pointerId);
    } catch {
      // A synthetic press has no pointer to capture; the window listeners still follow it.
    }
  };

  return (
    <div
      data-region-adjuster=""
      style={{
        ...fixedBox(region),
        boxSizing: "border-box",
        outline: `2px solid ${SELECTION_ACCENT_COLOR}`,
        outlineOffset: -2,
        boxShadow: showDimLayer ? `${EDGE_SHADOW}, ${DIM_SHADOW}` : EDGE_SHADOW,
        pointerEvents: "none",
        zIndex,
      }}
    >
      {showSizeLabel && (
        <div data-size-label="" style={sizeLabelStyle}>
          {`${round(region.width)} x ${round(region.height)}`}
        </div>
      )}
      {STRIPS.map(({ side, style }) => (
        <div
          key={side}
          data-handle="move"
          data-side={side}
          onPointerDown={press("move")}
          style={{ position: "absolute", cursor: "move", pointerEvents: "auto", ...style }}
        />
      ))}
      {RESIZE_HANDLES.map(({ handle, cursor, style }) => (
        <div
          key={handle}
          data-handle={handle}
          onPointerDown={press(handle)}
          style={{
            position: "absolute",
            width: HANDLE_SIZE,
            height: HANDLE_SIZE,
            boxSizing: "border-box",
            borderRadius: "50%",
            background: SELECTION_ACCENT_COLOR,
            border: "1px solid white",
            cursor,
            pointerEvents: "auto",
            ...style,
          }}
        />
      ))}
    </div>
  );
}

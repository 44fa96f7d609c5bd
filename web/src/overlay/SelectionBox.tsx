import { useLayoutEffect, useRef } from "react";
import { DRAG_LOOK, round, SELECTION_ACCENT_COLOR, type Rect } from "./geometry";
import { DIM_SHADOW, EDGE_SHADOW, sizeLabelStyle } from "./RegionAdjuster";

/** Tells a listener of each new drag rectangle; answers the unsubscribe. */
export type RegionFeed = (listener: (region: Rect) => void) => () => void;

export interface SelectionBoxProps {
  region: Rect;
  /** The frozen slice: the surface's CSS background, or the canvas it is drawn on. */
  background: string | HTMLCanvasElement | null;
  /** The frame dims the desktop: the box shows it undimmed. */
  clear: boolean;
  /** Moves during a drag come here, so that neither React nor a full-screen repaint is in their way. */
  feed?: RegionFeed;
}

// The box's window on the undimmed desktop: a second canvas, drawn once per slice.
const clearCopies = new WeakMap<HTMLCanvasElement, HTMLCanvasElement>();
function clearCopy(source: HTMLCanvasElement): HTMLCanvasElement | null {
  const known = clearCopies.get(source);
  if (known) return known;
  const copy = source.ownerDocument.createElement("canvas");
  copy.width = source.width;
  copy.height = source.height;
  const ctx = copy.getContext("2d");
  if (!ctx) return null;
  ctx.drawImage(source, 0, 0);
  Object.assign(copy.style, { position: "absolute", inset: "0", width: "100%", height: "100%", display: "block" });
  clearCopies.set(source, copy);
  return copy;
}

export const sizeText = (r: Rect): string => `${round(r.width)} x ${round(r.height)}`;

/** Whether there is a frozen slice to show undimmed inside the box (no slice: "transparent"). */
export const hasSlice = (background: string | HTMLCanvasElement | null): boolean =>
  background instanceof HTMLCanvasElement || (!!background && background !== "transparent");

/**
 * The drag rectangle over a dim layer that never changes. Its top-left stays put while the far
 * corner moves, so a move repaints only the strips it uncovers, not the screen.
 */
export function SelectionBox({ region, background, clear, feed }: SelectionBoxProps) {
  // Without a slice there is nothing to copy: the box's wide shadow dims around it instead of
  // the frame's dim layer, so the region itself stays clear.
  const copied = clear && hasSlice(background);
  const box = useRef<HTMLDivElement | null>(null);
  const view = useRef<HTMLDivElement | null>(null);
  const label = useRef<HTMLDivElement | null>(null);

  useLayoutEffect(() => {
    const host = view.current;
    if (!host || !(background instanceof HTMLCanvasElement)) return;
    const copy = clearCopy(background);
    if (!copy) return;
    host.appendChild(copy);
    return () => {
      if (copy.parentNode === host) host.removeChild(copy);
    };
  }, [background]);

  useLayoutEffect(() => {
    if (!feed) return;
    return feed((r) => {
      const b = box.current;
      if (!b) return;
      const s = b.style;
      s.left = `${r.x}px`;
      s.top = `${r.y}px`;
      s.width = `${r.width}px`;
      s.height = `${r.height}px`;
      if (view.current) {
        view.current.style.left = `${-r.x}px`;
        view.current.style.top = `${-r.y}px`;
      }
      const text = label.current?.firstChild;
      if (text) text.nodeValue = sizeText(r);
    });
  }, [feed]);

  return (
    <div
      data-layer="region"
      ref={box}
      style={{ position: "fixed", left: region.x, top: region.y, width: region.width, height: region.height, pointerEvents: "none", zIndex: 20 }}
    >
      {copied && (
        <div data-layer="clear" style={{ position: "absolute", inset: 0, overflow: "hidden" }}>
          <div
            ref={view}
            style={{
              position: "absolute",
              left: -region.x,
              top: -region.y,
              width: "100vw",
              height: "100vh",
              background: typeof background === "string" ? background : undefined,
            }}
          />
        </div>
      )}
      <div
        style={{
          position: "absolute",
          inset: 0,
          boxSizing: "border-box",
          border: `${DRAG_LOOK.border}px solid ${SELECTION_ACCENT_COLOR}`,
          boxShadow: clear && !copied ? `${EDGE_SHADOW}, ${DIM_SHADOW}` : EDGE_SHADOW,
        }}
      />
      <div data-size-label="" ref={label} style={sizeLabelStyle}>
        {sizeText(region)}
      </div>
    </div>
  );
}

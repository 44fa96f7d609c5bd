import { useEffect, useRef, type RefObject } from "react";
import { wheelZoomFactor } from "./viewportMath";

export interface CanvasWheelZoomOptions {
  containerRef: RefObject<HTMLElement | null>;
  enabled: boolean;
  getZoom: () => number;
  zoomTo: (zoom: number, point?: { clientX: number; clientY: number }) => void;
}

function inside(el: HTMLElement | null, x: number, y: number): boolean {
  if (!el) return false;
  const r = el.getBoundingClientRect();
  return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
}

interface GestureLike extends Event {
  clientX?: number;
  clientY?: number;
  scale?: number;
}

export function useCanvasWheelZoom({ containerRef, enabled, getZoom, zoomTo }: CanvasWheelZoomOptions): void {
  const latest = useRef({ getZoom, zoomTo });
  latest.current = { getZoom, zoomTo };

  useEffect(() => {
    if (!enabled) return;
    const opts: AddEventListenerOptions = { capture: true, passive: false };
    let gestureStartZoom = 1;

    const onWheel = (e: WheelEvent) => {
      const el = containerRef.current;
      if (!inside(el, e.clientX, e.clientY)) return;
      if (!(e.ctrlKey || e.metaKey) && e.deltaMode !== 1) {
        e.preventDefault();
        el!.scrollLeft += e.deltaX;
        el!.scrollTop += e.deltaY;
        return;
      }
      e.preventDefault();
      e.stopPropagation();
      const factor = wheelZoomFactor(e.deltaY, e.deltaMode, window.innerHeight);
      latest.current.zoomTo(latest.current.getZoom() * factor, { clientX: e.clientX, clientY: e.clientY });
    };

    const hasPoint = (e: GestureLike) => typeof e.clientX === "number" && typeof e.clientY === "number";
    const onGestureStart = (e: GestureLike) => {
      if (!hasPoint(e) || !inside(containerRef.current, e.clientX!, e.clientY!)) return;
      e.preventDefault();
      gestureStartZoom = latest.current.getZoom();
    };
    const onGestureChange = (e: GestureLike) => {
      if (!hasPoint(e) || typeof e.scale !== "number" || !inside(containerRef.current, e.clientX!, e.clientY!)) return;
      e.preventDefault();
      latest.current.zoomTo(gestureStartZoom * e.scale, { clientX: e.clientX!, clientY: e.clientY! });
    };
    const onGestureEnd = (e: Event) => e.preventDefault();

    window.addEventListener("wheel", onWheel, opts);
    window.addEventListener("gesturestart", onGestureStart, opts);
    window.addEventListener("gesturechange", onGestureChange, opts);
    window.addEventListener("gestureend", onGestureEnd, opts);
    return () => {
      window.removeEventListener("wheel", onWheel, opts);
      window.removeEventListener("gesturestart", onGestureStart, opts);
      window.removeEventListener("gesturechange", onGestureChange, opts);
      window.removeEventListener("gestureend", onGestureEnd, opts);
    };
  }, [enabled, containerRef]);
}

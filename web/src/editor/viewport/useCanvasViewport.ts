import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent, type RefObject } from "react";
import { useCanvasWheelZoom } from "./useCanvasWheelZoom";
import {
  anchoredScroll,
  centredScroll,
  clampZoom,
  computeFitZoom,
  computeImagePlacement,
  computeStageSize,
  nextZoom,
  type Rect,
  type Size,
} from "./viewportMath";

export interface ViewportScreenshot {
  id: string;
  width: number;
  height: number;
}

export interface CanvasViewportOptions {
  containerRef: RefObject<HTMLElement | null>;
  activeScreenshot: ViewportScreenshot | null | undefined;
  dimensions: Size;
  image: unknown;
  isHandToolActive: boolean;
}

type PanPress = { button: number };

function isEditableTarget(t: EventTarget | null): boolean {
  const el = t as HTMLElement | null;
  if (!el || !el.tagName) return false;
  return el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT" || el.isContentEditable === true;
}

const ZERO: Rect = { x: 0, y: 0, width: 0, height: 0 };

export function useCanvasViewport({ containerRef, activeScreenshot, dimensions, image, isHandToolActive }: CanvasViewportOptions) {
  const [canvasZoom, setCanvasZoom] = useState(1);
  const zoomRef = useRef(1);
  const [isPanningCanvas, setIsPanningCanvas] = useState(false);
  const panningRef = useRef(false);
  const lastPan = useRef<{ x: number; y: number } | null>(null);
  const [spacePanArmed, setSpacePanArmed] = useState(false);
  const spaceRef = useRef(false);
  const fittedId = useRef<string | null>(null);
  const [fittedFor, setFittedFor] = useState<string | null>(null);
  const centrePending = useRef(false);

  const id = activeScreenshot?.id ?? null;
  const w = activeScreenshot?.width ?? 0;
  const h = activeScreenshot?.height ?? 0;
  const imageSize = useMemo(() => (id ? { width: w, height: h } : null), [id, w, h]);

  const placement = useMemo(() => computeImagePlacement(dimensions, imageSize), [dimensions, imageSize]);
  const stageSize = useMemo(() => computeStageSize(dimensions, imageSize), [dimensions, imageSize]);
  const fitZoom = useMemo(() => computeFitZoom(dimensions, imageSize), [dimensions, imageSize]);
  const loaded = !!image && !!id;

  const latest = useRef({ placement, loaded, id, fitZoom });
  latest.current = { placement, loaded, id, fitZoom };

  const getImageDimensions = useCallback((): Rect => (loaded ? placement : ZERO), [loaded, placement]);
  const getStageSize = useCallback((): Size => stageSize, [stageSize]);

  const setZoom = (z: number) => {
    zoomRef.current = z;
    setCanvasZoom(z);
  };

  // A scroll for a new zoom must wait until the wrapper has been laid out at that zoom, or the
  // browser clamps it to the old, smaller extent. A zoom set from a native listener may render
  // after the next frame, so the scroll is applied by whichever comes last: the commit of the
  // new zoom or the frame (when the zoom did not change and nothing renders).
  const pendingScroll = useRef<((el: HTMLElement) => { left: number; top: number } | null) | null>(null);
  const renderedZoom = useRef(1);
  const flushScroll = useCallback(() => {
    const el = containerRef.current;
    const pending = pendingScroll.current;
    if (!el || !pending || renderedZoom.current !== zoomRef.current) return;
    pendingScroll.current = null;
    const s = pending(el);
    if (!s) return;
    el.scrollLeft = s.left;
    el.scrollTop = s.top;
  }, [containerRef]);
  const requestScroll = useCallback(
    (compute: (el: HTMLElement) => { left: number; top: number } | null) => {
      pendingScroll.current = compute;
      requestAnimationFrame(flushScroll);
    },
    [flushScroll],
  );
  useLayoutEffect(() => {
    renderedZoom.current = canvasZoom;
    flushScroll();
  });

  const zoomCanvasTo = useCallback(
    (target: number, point?: { clientX: number; clientY: number }) => {
      const el = containerRef.current;
      if (!el) return;
      const old = zoomRef.current;
      const z = nextZoom(old, target);
      if (z === null) return;
      const r = el.getBoundingClientRect();
      const anchor = point
        ? { x: point.clientX - r.left, y: point.clientY - r.top }
        : { x: el.clientWidth / 2, y: el.clientHeight / 2 };
      const s = anchoredScroll({ left: el.scrollLeft, top: el.scrollTop }, anchor, old, z);
      setZoom(z);
      requestScroll(() => s);
    },
    [containerRef, requestScroll],
  );

  const centreAt = useCallback(
    (z: number) => {
      requestScroll((el) => {
        if (!latest.current.id) return null;
        centrePending.current = !latest.current.loaded;
        const p = latest.current.loaded ? latest.current.placement : ZERO;
        return centredScroll(p, z, { width: el.clientWidth, height: el.clientHeight });
      });
    },
    [requestScroll],
  );

  const fitCanvasView = useCallback(() => {
    const z = latest.current.fitZoom;
    setZoom(z);
    centreAt(z);
  }, [centreAt]);

  const zoomCanvasToActualSize = useCallback(() => {
    if (!latest.current.id) return;
    const z = clampZoom(1);
    setZoom(z);
    centreAt(z);
  }, [centreAt]);

  // Fit once per screenshot, as soon as the scroll area has a size.
  useEffect(() => {
    if (!id) {
      fittedId.current = null;
      setFittedFor(null);
      return;
    }
    if (fittedId.current === id || !(dimensions.width > 0) || !(dimensions.height > 0)) return;
    fittedId.current = id;
    setFittedFor(id);
    fitCanvasView();
  }, [id, dimensions.width, dimensions.height, fitCanvasView]);

  // A centring that ran before the bitmap arrived had no image to centre on: do it once it is there.
  useEffect(() => {
    if (loaded && centrePending.current) centreAt(zoomRef.current);
  }, [loaded, centreAt]);

  const canStartCanvasPan = useCallback(
    (e: PanPress) => e.button === 1 || (e.button === 0 && (spaceRef.current || isHandToolActive)),
    [isHandToolActive],
  );

  const handleCanvasMouseDownCapture = useCallback(
    (e: ReactMouseEvent) => {
      if (!latest.current.id || !canStartCanvasPan(e)) return;
      lastPan.current = { x: e.clientX, y: e.clientY };
      panningRef.current = true;
      setIsPanningCanvas(true);
      e.preventDefault();
    },
    [canStartCanvasPan],
  );

  const handleCanvasMouseMoveCapture = useCallback(
    (e: ReactMouseEvent) => {
      const el = containerRef.current;
      if (!panningRef.current || !el || !lastPan.current) return;
      el.scrollLeft -= e.clientX - lastPan.current.x;
      el.scrollTop -= e.clientY - lastPan.current.y;
      lastPan.current = { x: e.clientX, y: e.clientY };
      e.preventDefault();
    },
    [containerRef],
  );

  useEffect(() => {
    const stop = () => {
      panningRef.current = false;
      lastPan.current = null;
      setIsPanningCanvas(false);
      spaceRef.current = false;
      setSpacePanArmed(false);
    };
    const down = (e: KeyboardEvent) => {
      if (e.code !== "Space" || isEditableTarget(e.target)) return;
      spaceRef.current = true;
      setSpacePanArmed(true);
      if (latest.current.id) e.preventDefault();
    };
    const up = (e: KeyboardEvent) => {
      if (e.code !== "Space") return;
      spaceRef.current = false;
      setSpacePanArmed(false);
    };
    window.addEventListener("mouseup", stop);
    window.addEventListener("blur", stop);
    window.addEventListener("keydown", down);
    window.addEventListener("keyup", up);
    return () => {
      window.removeEventListener("mouseup", stop);
      window.removeEventListener("blur", stop);
      window.removeEventListener("keydown", down);
      window.removeEventListener("keyup", up);
    };
  }, []);

  const getZoom = useCallback(() => zoomRef.current, []);
  useCanvasWheelZoom({ containerRef, enabled: !!id, getZoom, zoomTo: zoomCanvasTo });

  return {
    canvasZoom,
    isPanningCanvas,
    spacePanArmed,
    getImageDimensions,
    getStageSize,
    zoomCanvasTo,
    fitCanvasView,
    zoomCanvasToActualSize,
    canStartCanvasPan,
    handleCanvasMouseDownCapture,
    handleCanvasMouseMoveCapture,
    /** The screenshot the view was last fitted to. */
    fittedId: fittedFor,
    /** The placement whether or not the bitmap has loaded (annotation anchoring). */
    imagePlacement: placement,
  };
}

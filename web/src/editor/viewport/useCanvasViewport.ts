import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent, type RefObject } from "react";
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
      requestAnimationFrame(() => {
        el.scrollLeft = s.left;
        el.scrollTop = s.top;
      });
    },
    [containerRef],
  );

  const centreAt = useCallback(
    (z: number) => {
      requestAnimationFrame(() => {
        const el = containerRef.current;
        if (!el || !latest.current.id) return;
        centrePending.current = !latest.current.loaded;
        const p = latest.current.loaded ? latest.current.placement : ZERO;
        const s = centredScroll(p, z, { width: el.clientWidth, height: el.clientHeight });
        el.scrollLeft = s.left;
        el.scrollTop = s.top;
      });
    },
    [containerRef],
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

import type Konva from "konva";
import { Hand, Minus, Plus, ScanSearch } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type ReactElement } from "react";
import { useLazyModule } from "../../ui/lazyModule";
import type { Annotation } from "../../model";
import { useAnnotationTools } from "../tools";
import { useCanvasViewport } from "../viewport/useCanvasViewport";
import { computeFitZoom, computeImagePlacement, type Size } from "../viewport/viewportMath";
import type { CapturePage } from "./CaptureStage";
import { captureStage } from "./captureStageLoader";
import { changesToStored, stampMissing, stampOrigin, toDisplayList, type Origin } from "./anchoring";
import { capitalise, modePresentation, zoomPercent } from "./modes";
import { PendingTextPopover } from "./PendingTextPopover";
import { useInteractionLock } from "./useInteractionLock";
import { useScreenshotImage } from "./useScreenshotImage";
import { useCardsFirst, useShownScreenshot } from "./usePageShown";
import { subscribe } from "../../shell";
import { readFile } from "../../shell/fs";
import { useApp } from "../../store";
import type { UseWorkspaceCapture } from "./workspaceCapture";

export interface EditorWorkspaceProps {
  isActiveView?: boolean;
  /** The capture flow, with the window selector and bridges it shows; the app's. */
  useCapture: UseWorkspaceCapture;
}

const DEFAULT_DIMENSIONS: Size = { width: 800, height: 600 };
const GRID: CSSProperties = {
  backgroundColor: "var(--color-surface-elevated)",
  backgroundImage: "radial-gradient(circle at 1px 1px, rgba(27, 34, 50, 0.06) 1px, transparent 0)",
  backgroundSize: "28px 28px",
};

// Null where the editor draws the full bitmap anyway: the pages of a multi-page capture are cut
// from it.
function fittedSize(view: Size, shot: { width?: number; height?: number; pages?: unknown }): Size | null {
  if (!shot.width || !shot.height || (Array.isArray(shot.pages) && shot.pages.length >= 2)) return null;
  const z = computeFitZoom(view, { width: shot.width, height: shot.height });
  return { width: z * shot.width, height: z * shot.height };
}

function formatTime(ts: number): string {
  return new Date(ts).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
}

export function EditorWorkspace({ isActiveView = true, useCapture }: EditorWorkspaceProps) {
  const app = useApp();
  const {
    activeScreenshot,
    captureMode,
    addScreenshot,
    updateScreenshotThumbnail,
    setCaptureMode,
    setActiveTool,
    setStageRef,
    activeTool,
    annotations,
  } = app;

  const containerRef = useRef<HTMLDivElement | null>(null);
  const stageRef = useRef<Konva.Stage | null>(null);
  const [dimensions, setDimensions] = useState<Size>(DEFAULT_DIMENSIONS);
  const measured = useRef(false);
  const lock = useInteractionLock();
  // Hidden, the open capture keeps its record (annotations, history) but not its pixels or stage.
  const drawn = useCardsFirst(useShownScreenshot(activeScreenshot));
  const fitInput = useRef({ dimensions, drawn });
  fitInput.current = { dimensions, drawn };
  const fittedNow = useCallback(() => {
    const { dimensions: view, drawn: shot } = fitInput.current;
    return measured.current && shot ? fittedSize(view, shot) : null;
  }, []);
  const image = useScreenshotImage(drawn, readFile, fittedNow);
  const CaptureStage = useLazyModule(captureStage, Boolean(drawn))?.CaptureStage;

  // The scroll area's content size.
  useLayoutEffect(() => {
    const el = containerRef.current;
    if (!el) return;
    const apply = (width: number, height: number) => {
      measured.current = true;
      setDimensions((d) => (d.width === width && d.height === height ? d : { width, height }));
    };
    const measure = () => apply(el.clientWidth, el.clientHeight);
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  const viewport = useCanvasViewport({
    containerRef,
    activeScreenshot,
    dimensions,
    image,
    isHandToolActive: activeTool === "hand",
  });
  const { canvasZoom, getImageDimensions, getStageSize } = viewport;

  // Annotations follow the image when its place on the stage changes (see anchoring.ts).
  const placement: Origin = viewport.imagePlacement;
  const firstPlacement = useRef(new Map<string, Origin>());
  const activeId = activeScreenshot?.id;
  if (activeId && measured.current && dimensions.width > 0 && dimensions.height > 0 && !firstPlacement.current.has(activeId)) {
    firstPlacement.current.set(activeId, { x: placement.x, y: placement.y });
  }
  const fallback = (activeId && firstPlacement.current.get(activeId)) || placement;
  const displayAnnotations = useMemo(
    () => toDisplayList(annotations as Annotation[], placement, fallback),
    [annotations, placement, fallback],
  );
  const anchorRef = useRef({ placement, fallback, annotations: annotations as Annotation[], dimensions });
  anchorRef.current = { placement, fallback, annotations: annotations as Annotation[], dimensions };

  const addAnnotation = useCallback(
    (a: Annotation) => app.addAnnotation(stampOrigin(a, anchorRef.current.placement)),
    [app.addAnnotation],
  );
  const updateAnnotation = useCallback(
    (id: string, changes: Partial<Annotation>) => {
      const { annotations: list, placement: p, fallback: f } = anchorRef.current;
      app.updateAnnotation(id, changesToStored(list.find((x) => x.id === id), changes, p, f));
    },
    [app.updateAnnotation],
  );
  // Incoming annotations were placed for the scroll area's size at intake; remember that placement.
  const addScreenshotAnchored = useCallback(
    (record: Parameters<typeof addScreenshot>[0]) => {
      const r = record as { width: number; height: number; annotations?: Annotation[] };
      if (r.annotations && r.annotations.length > 0) {
        const p = computeImagePlacement(anchorRef.current.dimensions, { width: r.width, height: r.height });
        return addScreenshot({ ...record, annotations: stampMissing(r.annotations, p) });
      }
      return addScreenshot(record);
    },
    [addScreenshot],
  );

  const capture = useCapture({
    isActiveView,
    stageRef,
    image,
    dimensions,
    activeScreenshot,
    annotations,
    captureMode,
    isInteractionLocked: lock.isInteractionLocked,
    addScreenshot: addScreenshotAnchored,
    updateScreenshotThumbnail,
    setCaptureMode,
  });

  const tools = useAnnotationTools({
    activeScreenshot,
    activeTool,
    setActiveTool,
    strokeColor: app.strokeColor,
    strokeWidth: app.strokeWidth,
    fillColor: app.fillColor,
    fontSize: app.fontSize,
    lineStyle: app.lineStyle,
    stepCounter: app.stepCounter,
    incrementStepCounter: app.incrementStepCounter,
    annotations: displayAnnotations,
    addAnnotation,
    updateAnnotation,
    deleteAnnotation: app.deleteAnnotation,
    image,
    getImageDimensions,
    stageRef,
    handleAnnotationInteraction: capture.handleAnnotationInteraction,
    beginInteraction: lock.beginInteraction,
    endInteraction: lock.endInteraction,
    isPanningCanvas: viewport.isPanningCanvas,
    canStartCanvasPan: viewport.canStartCanvasPan,
    isActiveView,
    viewElementRef: containerRef,
  });

  // A capture on its way: its stage loads while the picture is grabbed and decoded.
  useEffect(() => {
    const prefetch = () => void captureStage.load().catch((err) => console.warn("Editor canvas failed to load:", err));
    const subs = ["shortcut-triggered", "native-screenshot-captured"].map((event) => subscribe(event, prefetch));
    return () => subs.forEach((s) => s.dispose());
  }, []);

  // Register the stage now and once more on the next frame (react-konva attaches it late).
  useEffect(() => {
    setStageRef(stageRef);
    const frame = requestAnimationFrame(() => setStageRef(stageRef));
    return () => cancelAnimationFrame(frame);
  }, [activeId, setStageRef]);

  // The canvas is only the visible part of the stage: it stays in view and the stage moves under it.
  const syncStageToScroll = useCallback(() => {
    const el = containerRef.current;
    const stage = stageRef.current;
    if (!el || !stage) return;
    if (stage.x() !== -el.scrollLeft || stage.y() !== -el.scrollTop) {
      stage.position({ x: -el.scrollLeft, y: -el.scrollTop });
      stage.batchDraw();
    }
  }, []);
  // Reading the scroll position lays the page out at once, and on the click that opens another view
  // that was a layout of the whole page inside the click. Hidden, the stage is not seen: it follows
  // the scroll on the render that shows it again.
  useLayoutEffect(() => {
    if (isActiveView) syncStageToScroll();
  });
  // The stage's chunk can arrive after that frame.
  const stageMounted = useCallback(() => {
    setStageRef(stageRef);
    syncStageToScroll();
  }, [setStageRef, syncStageToScroll]);
  useEffect(() => {
    const el = containerRef.current;
    if (!el) return;
    el.addEventListener("scroll", syncStageToScroll, { passive: true });
    return () => el.removeEventListener("scroll", syncStageToScroll);
  }, [syncStageToScroll]);

  const mode = modePresentation(captureMode);
  const ModeIcon = mode.icon;
  const stageSize = getStageSize();
  const imageRect = getImageDimensions();
  // Until a new screenshot is fitted, the previous one's zoom would give the wrapper a stale size
  // and scrollbars that the fit would then measure; keep it at the scroll area's size meanwhile.
  const fitted = viewport.fittedId === activeId;
  const wrapperW = fitted ? Math.max(stageSize.width * canvasZoom, dimensions.width) : dimensions.width;
  const wrapperH = fitted ? Math.max(stageSize.height * canvasZoom, dimensions.height) : dimensions.height;
  const pages = (activeScreenshot?.pages as CapturePage[] | undefined) ?? [];
  const bitmapScaleX = image && activeScreenshot?.width ? image.naturalWidth / activeScreenshot.width : 1;
  const bitmapScaleY = image && activeScreenshot?.height ? image.naturalHeight / activeScreenshot.height : 1;

  const cursor = viewport.isPanningCanvas
    ? "grabbing"
    : viewport.spacePanArmed || activeTool === "hand"
      ? "grab"
      : undefined;
  const handActive = activeTool === "hand";

  // Hidden behind another view the workspace takes no input and shows nothing: the tree it last
  // drew stands, so leaving for the library does not go through the stage and its layers again.
  // A change to what it draws (another capture, the pixels let go) is drawn all the same.
  const drawnWith = [activeScreenshot, drawn, image, CaptureStage, displayAnnotations, dimensions, canvasZoom, fitted, activeTool, captureMode, capture.view];
  const lastTree = useRef<{ tree: ReactElement; with: unknown[] } | null>(null);
  const kept = lastTree.current;
  if (!isActiveView && kept && kept.with.every((v, i) => Object.is(v, drawnWith[i]))) return kept.tree;

  const tree = (
    <div className="relative flex min-h-0 min-w-0 flex-1 flex-col">
      {activeScreenshot && (
        // Outside the scroll area, so it stays in view at every zoom and scroll position.
        <div className="pointer-events-none absolute top-4 right-5 z-20">
          <div className="flex justify-end">
            <div
              data-testid="zoom-bar"
              className="animate-slideUp pointer-events-auto flex items-center gap-1 rounded-xl border p-1 shadow-sm backdrop-blur"
              style={{ background: "rgba(255, 255, 255, 0.95)", borderColor: "var(--color-surface-border)" }}
            >
              <button
                type="button"
                className="vorn-tool-button flex h-8 w-8 items-center justify-center rounded-lg"
                style={handActive ? { background: "var(--color-secondary)", color: "#ffffff" } : undefined}
                title="Hand tool (H)"
                onClick={() => setActiveTool(handActive ? "select" : "hand")}
              >
                <Hand size={16} />
              </button>
              <span className="mx-1 h-5 w-px" style={{ background: "var(--color-surface-border)" }} />
              <button type="button" className="h-8 rounded-lg px-2 text-[11px] font-semibold" title="Fit to viewport" onClick={viewport.fitCanvasView}>
                Fit
              </button>
              <button
                type="button"
                className="h-8 rounded-lg px-2 text-[11px] font-semibold"
                title="Actual size"
                onClick={viewport.zoomCanvasToActualSize}
              >
                100%
              </button>
              <span className="mx-1 h-5 w-px" style={{ background: "var(--color-surface-border)" }} />
              <button
                type="button"
                className="vorn-tool-button flex h-8 w-8 items-center justify-center rounded-lg"
                title="Zoom out"
                onClick={() => viewport.zoomCanvasTo(canvasZoom / 1.2)}
              >
                <Minus size={16} />
              </button>
              <button type="button" className="h-8 min-w-12 rounded-lg px-1 text-[11px] font-semibold tabular-nums" title="Current zoom">
                {zoomPercent(canvasZoom)}%
              </button>
              <button
                type="button"
                className="vorn-tool-button flex h-8 w-8 items-center justify-center rounded-lg"
                title="Zoom in"
                onClick={() => viewport.zoomCanvasTo(canvasZoom * 1.2)}
              >
                <Plus size={16} />
              </button>
              <span className="mx-1 h-5 w-px" style={{ background: "var(--color-surface-border)" }} />
              <button
                type="button"
                className="vorn-control vorn-control-dark flex h-8 items-center gap-2 rounded-lg px-2 text-[12px] font-semibold"
                title={mode.buttonLabel}
                onClick={() => capture.handleCapture()}
              >
                <span className="flex h-5 w-5 items-center justify-center rounded" style={{ background: "var(--color-accent)" }}>
                  <ModeIcon size={12} />
                </span>
                {mode.buttonLabel}
              </button>
            </div>
          </div>
        </div>
      )}

      <div
        ref={containerRef}
        data-testid="editor-scroll-area"
        className="relative min-h-0 flex-1 overflow-auto"
        style={{ ...GRID, cursor }}
        onMouseDownCapture={viewport.handleCanvasMouseDownCapture}
        onMouseMoveCapture={viewport.handleCanvasMouseMoveCapture}
      >
        {activeScreenshot ? (
          <div data-testid="stage-wrapper" style={{ position: "relative", width: wrapperW, height: wrapperH }}>
            {CaptureStage && drawn && (
              <CaptureStage
                stageRef={stageRef}
                width={Math.max(1, Math.min(dimensions.width, wrapperW))}
                height={Math.max(1, Math.min(dimensions.height, wrapperH))}
                zoom={canvasZoom}
                style={{ position: "sticky", left: 0, top: 0, width: Math.min(dimensions.width, wrapperW) }}
                tools={tools}
                showDraft={activeTool !== "select"}
                image={image}
                imageRect={imageRect}
                pages={pages}
                bitmapScaleX={bitmapScaleX}
                bitmapScaleY={bitmapScaleY}
                onMounted={stageMounted}
              />
            )}
          </div>
        ) : (
          <div className="flex min-h-full items-center justify-center p-12">
            <button
              type="button"
              data-testid="empty-state"
              className="group flex w-full max-w-[448px] flex-col items-center rounded-2xl border bg-white p-8 text-center transition-colors hover:border-[color-mix(in_srgb,var(--color-accent)_30%,transparent)]"
              style={{ borderColor: "var(--color-surface-border)" }}
              onClick={() => capture.handleCapture()}
            >
              <span
                className="mx-auto mb-4 flex h-14 w-14 items-center justify-center rounded-2xl text-white"
                style={{ background: "var(--color-secondary)" }}
              >
                <ModeIcon size={24} />
              </span>
              <span className="block text-[22px] font-semibold">Capture {mode.label.toLowerCase()}</span>
              <span className="mt-1 block text-[13px]" style={{ color: "var(--color-text-muted)" }}>
                Click to start. Capture modes are in the sidebar.
              </span>
            </button>
          </div>
        )}

        {capture.view}
        <PendingTextPopover editor={tools.textEditor} />
      </div>

      <div className="pointer-events-none absolute inset-x-0 bottom-8 z-20 flex justify-center">
        <div
          data-testid="status-pill"
          className="animate-slideUp flex items-center gap-3 rounded-full border px-4 py-1.5 text-[12px] shadow-sm backdrop-blur"
          style={{ background: "rgba(255, 255, 255, 0.95)", borderColor: "var(--color-surface-border)" }}
        >
          <span className="h-2 w-2 rounded-full" style={{ background: "var(--color-success)" }} />
          {activeScreenshot ? (
            <>
              <span className="tabular-nums">
                {activeScreenshot.width} × {activeScreenshot.height}
              </span>
              <span className="h-3 w-px" style={{ background: "var(--color-surface-border)" }} />
              <span>{formatTime(activeScreenshot.timestamp)}</span>
              <span className="h-3 w-px" style={{ background: "var(--color-surface-border)" }} />
              <span className="flex items-center gap-1" style={{ color: "var(--color-accent)" }}>
                <ScanSearch size={12} />
                {zoomPercent(canvasZoom)}%
              </span>
            </>
          ) : (
            <>
              <span>Ready</span>
              <span className="h-3 w-px" style={{ background: "var(--color-surface-border)" }} />
              <span>Mode</span>
              <span style={{ color: "var(--color-accent)" }}>{capitalise(String(captureMode ?? ""))}</span>
            </>
          )}
        </div>
      </div>
    </div>
  );
  lastTree.current = { tree, with: drawnWith };
  return tree;
}

export default EditorWorkspace;

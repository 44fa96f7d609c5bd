// The small annotation editor laid over the chosen region of an overlay window: the frozen
// desktop under the region, the main editor's annotation kinds, live copy after every change,
// and Copy / Save handing the capture on to the main window.
import type Konva from "konva";
import type { KonvaEventObject } from "konva/lib/Node";
import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";
import { Image as KImage, Layer, Stage } from "react-konva";
import type { Annotation, EditorTool } from "../../model";
import { isCopyShortcut, isEditableTarget, isSaveShortcut } from "../../editor/keys/shortcuts";
import { useAnnotationTools } from "../../editor/tools/useAnnotationTools";
import { AnnotationLayers, PendingTextPopover } from "../../editor/workspace/AnnotationLayers";
import { copyImageToClipboard } from "../../editor/export/clipboardChain";
import { isCaptureHotkeyEvent } from "../../hotkeys/hotkeyModel";
import { useCaptureHotkeys } from "../../hotkeys/useCaptureHotkeys";
import { emit } from "../../shell";
import { fixedBox } from "../geometry";
import { RegionAdjuster } from "../RegionAdjuster";
import { exportPixelRatio } from "./exporting";
import {
  EMPTY_DOC,
  QUICK_DEFAULT_COLOR,
  QUICK_DEFAULT_WIDTH,
  QUICK_FONT_SIZE,
  QUICK_TOOL_NAMES,
  TOOLBAR_INITIAL_SIZE,
  liveSyncKey,
  quickDocReducer,
  roundRegion,
  saveMenuPlacement,
  toolbarPlacement,
  type QuickRegion,
  type Size,
} from "./model";
import { QuickToolbar } from "./QuickToolbar";
import { QuickSession, type CloseOptions, type QuickSessionDeps } from "./session";
import { quickSaveIo } from "./shellIo";
import { showNotice } from "../../ui/notices";

export interface QuickAnnotateProps {
  /** Page pixels of this overlay window, monitor-local. */
  region: QuickRegion;
  /** Frozen image of this monitor, stretched over the window; null until it arrives. */
  backgroundImage: string | HTMLCanvasElement | null;
  /** The page rectangle the image holds, stretched over it, while the rest is coming (null or absent: all of it). */
  backgroundPart?: QuickRegion | null;
  onClose: (options?: CloseOptions) => void;
  onEnding?: (ending: boolean) => void;
  onRegionChange?: (region: QuickRegion) => void;
  /** Replaces the outside world in tests. */
  sessionDeps?: Partial<QuickSessionDeps>;
}

const QUICK_SCREENSHOT = { id: "quick-annotate" };

const regionInside = (r: QuickRegion, part: QuickRegion) =>
  r.x >= part.x && r.y >= part.y && r.x + r.width <= part.x + part.width && r.y + r.height <= part.y + part.height;
const stop = (e: { stopPropagation(): void }) => e.stopPropagation();

function viewportSize(): Size {
  return { width: window.innerWidth, height: window.innerHeight };
}

export function QuickAnnotate(props: QuickAnnotateProps) {
  const { backgroundImage } = props;
  const [region, setRegion] = useState<QuickRegion>(() => roundRegion(props.region));
  const regionRef = useRef(region);
  regionRef.current = region;
  const lastApplied = useRef(region);
  const adjusting = useRef(false);
  const [background, setBackground] = useState<HTMLImageElement | HTMLCanvasElement | null>(null);
  // The page rectangle the background holds (null: the whole page), as it came with it.
  const [imagePart, setImagePart] = useState<QuickRegion | null>(null);
  const partOf = useRef(props.backgroundPart ?? null);
  partOf.current = props.backgroundPart ?? null;
  const partKey = partOf.current ? Object.values(partOf.current).join() : "";
  const [tool, setTool] = useState<EditorTool>("arrow");
  const [strokeColor, setStrokeColor] = useState(QUICK_DEFAULT_COLOR);
  const [strokeWidth, setStrokeWidth] = useState(QUICK_DEFAULT_WIDTH);
  const [stepCounter, setStepCounter] = useState(1);
  const [doc, dispatch] = useReducer(quickDocReducer, EMPTY_DOC);
  const [flags, setFlags] = useState({ copying: false, saving: false });
  const [viewport, setViewport] = useState<Size>(viewportSize);
  const [toolbarSize, setToolbarSize] = useState<Size>(TOOLBAR_INITIAL_SIZE);
  const [saveMenu, setSaveMenu] = useState<{ left: number; top: number } | null>(null);
  const hotkeys = useCaptureHotkeys();
  const stageRef = useRef<Konva.Stage | null>(null);

  const latest = useRef({ props, doc, background, imagePart, viewport, hotkeys, flags, loaded: false });
  latest.current = { ...latest.current, props, doc, background, imagePart, viewport, hotkeys, flags };

  // ---- background

  useEffect(() => {
    setBackground(null);
    setImagePart(partOf.current);
    if (!backgroundImage) return;
    if (typeof backgroundImage !== "string") {
      setBackground(backgroundImage);
      return;
    }
    let current = true;
    const img = new Image();
    img.decoding = "async";
    img.onload = () => {
      if (current) setBackground(img);
    };
    img.onerror = () => {
      if (current) console.error("Quick edit background image failed to load.");
    };
    img.src = backgroundImage;
    return () => {
      current = false;
    };
  }, [backgroundImage, partKey]);

  useEffect(() => {
    const onResize = () => setViewport(viewportSize());
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);

  // ---- region

  const { x: px, y: py, width: pw, height: ph } = props.region;
  const pendingRegion = useRef<QuickRegion | null>(null);
  const regionFrame = useRef<number | null>(null);
  useEffect(() => {
    if (regionFrame.current !== null) cancelAnimationFrame(regionFrame.current);
    regionFrame.current = null;
    pendingRegion.current = null;
    const r = roundRegion({ x: px, y: py, width: pw, height: ph });
    lastApplied.current = r;
    setRegion(r);
  }, [px, py, pw, ph]);

  const shiftPendingText = useRef<(dx: number, dy: number) => void>(() => {});
  const applyRegion = useCallback((next: QuickRegion) => {
    const prev = lastApplied.current;
    const dx = next.x - prev.x;
    const dy = next.y - prev.y;
    if (dx !== 0 || dy !== 0) {
      dispatch({ type: "regionMoved", dx, dy });
      // The open text input's text stays on the desktop pixels it was written over, as the records do.
      shiftPendingText.current(-dx, -dy);
    }
    lastApplied.current = next;
    setRegion(next);
    latest.current.props.onRegionChange?.(next);
  }, []);

  // Many adjuster moves within one frame apply once, the latest winning.
  const onAdjusterChange = useCallback(
    (r: QuickRegion) => {
      pendingRegion.current = roundRegion(r);
      if (regionFrame.current !== null) return;
      regionFrame.current = requestAnimationFrame(() => {
        regionFrame.current = null;
        const next = pendingRegion.current;
        pendingRegion.current = null;
        if (next) applyRegion(next);
      });
    },
    [applyRegion],
  );
  useEffect(
    () => () => {
      if (regionFrame.current !== null) cancelAnimationFrame(regionFrame.current);
    },
    [],
  );

  // ---- drawing, through the main editor's tools

  const addAnnotation = useCallback((a: Annotation) => dispatch({ type: "add", annotation: a }), []);
  const updateAnnotation = useCallback((id: string, changes: Partial<Annotation>) => dispatch({ type: "update", id, changes }), []);
  const deleteAnnotation = useCallback((id: string) => dispatch({ type: "delete", id }), []);
  // Where the background lies on the stage, which shows the region.
  const cover = imagePart ?? { x: 0, y: 0, width: viewport.width, height: viewport.height };
  const imageRect = { x: cover.x - region.x, y: cover.y - region.y, width: cover.width, height: cover.height };
  const tools = useAnnotationTools({
    activeScreenshot: QUICK_SCREENSHOT,
    activeTool: tool,
    setActiveTool: setTool,
    strokeColor,
    strokeWidth,
    fillColor: "transparent",
    fontSize: QUICK_FONT_SIZE,
    lineStyle: "solid",
    stepCounter,
    incrementStepCounter: () => setStepCounter((n) => n + 1),
    annotations: doc.annotations,
    addAnnotation,
    updateAnnotation,
    deleteAnnotation,
    image: background,
    getImageDimensions: () => imageRect,
    stageRef,
    isActiveView: true,
    pointerBounds: { width: region.width, height: region.height },
    keyTools: QUICK_TOOL_NAMES,
    blankTextCloses: true,
  });
  shiftPendingText.current = tools.shiftPendingText;

  const onStageDown = (e: KonvaEventObject<MouseEvent>) => {
    if (adjusting.current || e.evt?.button === 2) return;
    tools.handleMouseDown(e);
  };
  const onStageMove = (e: KonvaEventObject<MouseEvent>) => {
    if (!adjusting.current) tools.handleMouseMove(e);
  };

  // ---- copy, save, live copy

  const session = useRef<QuickSession | null>(null);
  useEffect(() => {
    const s = new QuickSession({
      getStage: () => stageRef.current,
      isBackgroundLoaded: () => latest.current.loaded,
      getAnnotations: () => latest.current.doc.annotations,
      getRegion: () => regionRef.current,
      pixelRatio: () =>
        exportPixelRatio(
          latest.current.background,
          latest.current.imagePart?.width ?? latest.current.viewport.width,
          window.devicePixelRatio,
        ),
      onClose: (o) => (o ? latest.current.props.onClose(o) : latest.current.props.onClose()),
      onEnding: (ending) => latest.current.props.onEnding?.(ending),
      copyImage: (image) => copyImageToClipboard(image),
      emit: (event, payload) => emit(event, payload),
      alert: showNotice,
      io: quickSaveIo,
      onFlags: (f) => setFlags(f),
      ...latest.current.props.sessionDeps,
    });
    session.current = s;
    return () => {
      s.close();
      if (session.current === s) session.current = null;
    };
  }, []);

  const loaded = background !== null && (imagePart === null || regionInside(region, imagePart));
  latest.current.loaded = loaded;
  const syncKey = useMemo(() => liveSyncKey(doc.annotations, region), [doc.annotations, region]);
  useEffect(() => {
    session.current?.keyChanged(syncKey, loaded);
  }, [syncKey, loaded]);

  const copy = useCallback(() => void session.current?.copyAndHandOff(), []);
  const save = useCallback(() => void session.current?.saveImage("downloads"), []);
  const saveAs = useCallback(() => void session.current?.saveImage("saveAs"), []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isEditableTarget(e.target)) return;
      const cur = latest.current;
      if (isCopyShortcut(e)) {
        e.preventDefault();
        if (!cur.flags.copying) copy();
        return;
      }
      if (isSaveShortcut(e)) {
        // A capture hotkey such as Ctrl+Shift+S belongs to the desktop, not to the save.
        if (isCaptureHotkeyEvent(e, cur.hotkeys)) return;
        e.preventDefault();
        if (!cur.flags.saving && cur.loaded) save();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [copy, save]);

  // ---- rendering

  const placement = toolbarPlacement(region, toolbarSize, viewport);
  const onMeasure = useCallback((s: Size) => {
    setToolbarSize((old) => (old.width === s.width && old.height === s.height ? old : s));
  }, []);
  const toggleSaveMenu = useCallback((button: HTMLButtonElement) => {
    setSaveMenu((open) => (open ? null : saveMenuPlacement(button.getBoundingClientRect(), latest.current.viewport)));
  }, []);
  const closeSaveMenu = useCallback(() => setSaveMenu(null), []);

  return (
    <>
      <RegionAdjuster
        region={region}
        bounds={viewport}
        onRegionChange={onAdjusterChange}
        onAdjustStart={() => {
          adjusting.current = true;
        }}
        onAdjustEnd={() => {
          adjusting.current = false;
        }}
        showDimLayer
        showSizeLabel={false}
        zIndex={55}
      />
      <div
        data-testid="quick-stage"
        onMouseDown={stop}
        onPointerDown={stop}
        style={{
          ...fixedBox(region),
          zIndex: 50,
          pointerEvents: "auto",
          cursor: tool === "select" ? "default" : "crosshair",
        }}
      >
        <Stage
          ref={stageRef}
          width={region.width}
          height={region.height}
          onMouseDown={onStageDown}
          onMouseMove={onStageMove}
          onMouseUp={tools.handleMouseUp}
        >
          <Layer listening={false}>
            {background && <KImage image={background} {...imageRect} />}
          </Layer>
          <AnnotationLayers tools={tools} showDraft={tool !== "select"} sourceImage={background} sourceRect={imageRect} />
        </Stage>
      </div>
      <QuickToolbar
        tool={tool}
        strokeColor={strokeColor}
        strokeWidth={strokeWidth}
        canUndo={doc.annotations.length > 0}
        canRedo={doc.redo.length > 0}
        copying={flags.copying}
        saving={flags.saving}
        backgroundLoaded={loaded}
        placement={placement}
        saveMenu={saveMenu}
        onTool={setTool}
        onColor={setStrokeColor}
        onWidth={setStrokeWidth}
        onUndo={() => dispatch({ type: "undo" })}
        onRedo={() => dispatch({ type: "redo" })}
        onCopy={copy}
        onSave={save}
        onSaveAs={saveAs}
        onClose={() => latest.current.props.onClose()}
        onToggleSaveMenu={toggleSaveMenu}
        onCloseSaveMenu={closeSaveMenu}
        onMeasure={onMeasure}
        layoutKey={`${tool}|${doc.annotations.length}|${doc.redo.length}|${strokeColor}|${strokeWidth}|${viewport.width}`}
      />
      <PendingTextPopover editor={tools.textEditor} />
    </>
  );
}

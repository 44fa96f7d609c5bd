import type Konva from "konva";
import type { KonvaEventObject } from "konva/lib/Node";
import { type RefObject, useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { Annotation, EditorTool } from "../../model";
import { DEFAULT_FONT_FAMILY, dashForLineStyle, fontStyleFor } from "../../model";
import type { EditableAnnotationNodeProps } from "../render/EditableAnnotationNode";
import type { SourceImage } from "../render/RedactionRegion";
import { isEditableTarget, toolForKeyEvent } from "../keys/shortcuts";
import { editorKeysEnabled } from "../keys/viewGate";
import { clampPoint, getStagePointer, isAnnotationNode, translateAnnotation, type PointerSource } from "./geometry";
import { DRAWING_TOOLS } from "./registry";
import { makeStep } from "./step";
import { pendingTextBoxSize } from "./textSizing";
import type { StagePoint } from "./types";
import { newAnnotationId } from "./ids";

export type TextAlign = "left" | "center" | "right";

interface ScreenshotLike {
  id: string;
}

export interface ImageRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Inputs of `useAnnotationTools`; the store's values and operations, and the workspace's parts. */
export interface AnnotationToolsOptions {
  activeScreenshot: ScreenshotLike | null | undefined;
  activeTool: EditorTool;
  setActiveTool: (tool: EditorTool) => void;
  strokeColor: string;
  strokeWidth: number;
  fillColor: string;
  fontSize: number;
  lineStyle: string;
  stepCounter: number;
  incrementStepCounter: () => void;
  annotations: Annotation[];
  addAnnotation: (a: Annotation) => void;
  updateAnnotation: (id: string, changes: Partial<Annotation>) => void;
  deleteAnnotation: (id: string) => void;
  image: SourceImage | null | undefined;
  getImageDimensions: () => ImageRect;
  stageRef: RefObject<Konva.Stage | null>;
  handleAnnotationInteraction?: () => void;
  beginInteraction?: () => void;
  endInteraction?: () => void;
  isPanningCanvas?: boolean;
  canStartCanvasPan?: (evt: MouseEvent) => boolean;
  /** False while another view than the workspace shows: Delete, Escape and tool letters then do nothing. */
  isActiveView?: boolean;
  /** An element that is hidden together with the workspace (the scroll area); keys act only while it shows. */
  viewElementRef?: RefObject<Element | null>;
  /** Pointer positions are clamped into [0, width] x [0, height] (an editor whose stage is its image). */
  pointerBounds?: { width: number; height: number };
  /** Tools the letter keys may choose; every tool when absent. */
  keyTools?: readonly EditorTool[];
  /** Applying blank text closes the editor instead of keeping it open. */
  blankTextCloses?: boolean;
}

export interface TextEditorState {
  showTextInput: boolean;
  pendingTextScreenPosition: { x: number; y: number } | null;
  textDraft: string;
  setTextDraft: (v: string) => void;
  pendingFontFamily: string;
  setPendingFontFamily: (v: string) => void;
  pendingFontSize: number;
  setPendingFontSize: (v: number) => void;
  pendingBold: boolean;
  setPendingBold: (v: boolean | ((b: boolean) => boolean)) => void;
  pendingItalic: boolean;
  setPendingItalic: (v: boolean | ((b: boolean) => boolean)) => void;
  pendingUnderline: boolean;
  setPendingUnderline: (v: boolean | ((b: boolean) => boolean)) => void;
  pendingTextAlign: TextAlign;
  setPendingTextAlign: (v: TextAlign) => void;
  pendingLineHeight: number;
  setPendingLineHeight: (v: number) => void;
  textInputRef: RefObject<HTMLTextAreaElement | null>;
  handleTextSubmit: () => void;
  closeTextInput: () => void;
}

export interface AnnotationTools {
  currentAnnotation: Annotation | null;
  selectedAnnotation: Annotation | null;
  unselectedAnnotations: Annotation[];
  handleMouseDown: (e: KonvaEventObject<MouseEvent>) => void;
  handleMouseMove: (e: KonvaEventObject<MouseEvent>) => void;
  handleMouseUp: (e?: KonvaEventObject<MouseEvent>) => void;
  /** What the annotation's editable node is drawn with (the layers draw it, beside the canvas code). */
  selectableProps: (annotation: Annotation, selected: boolean) => EditableAnnotationNodeProps;
  textEditor: TextEditorState;
  /** The stage's content moved by (dx, dy) under an open text input: the new text goes with it. */
  shiftPendingText: (dx: number, dy: number) => void;
}

interface TextFields {
  text: string;
  fontFamily: string;
  fontSize: number;
  bold: boolean;
  italic: boolean;
  underline: boolean;
  align: TextAlign;
  lineHeight: number;
  width: number;
  height: number;
}

/** The text editor's starting values for an annotation, or for a new text when there is none. */
export function textFieldsFor(a: Annotation | null | undefined, storeFontSize: number, type?: string): TextFields {
  const t = a?.type ?? type ?? "text";
  const style = a?.fontStyle ?? "bold";
  const size = pendingTextBoxSize(a);
  return {
    text: a?.text ?? "",
    fontFamily: a?.fontFamily ?? DEFAULT_FONT_FAMILY,
    fontSize: a?.fontSize ?? storeFontSize,
    bold: style.includes("bold"),
    italic: style.includes("italic"),
    underline: a?.textDecoration === "underline",
    align: (a?.textAlign as TextAlign | undefined) ?? (t === "textbox" ? "center" : "left"),
    lineHeight: a?.textLineHeight ?? (a && t === "text" ? 1.2 : 1.25),
    width: size.width,
    height: size.height,
  };
}

const CLOSED: TextFields = {
  text: "",
  fontFamily: DEFAULT_FONT_FAMILY,
  fontSize: 20,
  bold: true,
  italic: false,
  underline: false,
  align: "left",
  lineHeight: 1.25,
  width: 280,
  height: 120,
};

function pointerOf(o: AnnotationToolsOptions, source: PointerSource): StagePoint | null {
  const p = getStagePointer(o.stageRef.current, source);
  return p && o.pointerBounds ? clampPoint(p, o.pointerBounds) : p;
}

function isTransformerPart(node: Konva.Node | null | undefined): boolean {
  for (let n: Konva.Node | null | undefined = node; n; n = n.getParent()) {
    if (n.getClassName?.() === "Transformer") return true;
  }
  return false;
}

export function useAnnotationTools(o: AnnotationToolsOptions): AnnotationTools {
  const opts = useRef(o);
  opts.current = o;

  const [currentAnnotation, setCurrentState] = useState<Annotation | null>(null);
  const draftRef = useRef<Annotation | null>(null);
  const drawingRef = useRef(false);
  const [drawing, setDrawing] = useState(false);
  const [selectedId, setSelectedId] = useState<string | null>(null);

  const setDraft = useCallback((a: Annotation | null) => {
    draftRef.current = a;
    setCurrentState(a);
  }, []);
  // A tool key typed while a shape is drawn picks its tool once the shape is done: the web view
  // may hand the page that key before the release that came first.
  const keyToolAfterDraw = useRef<EditorTool | null>(null);
  const setDrawingFlag = useCallback((v: boolean) => {
    drawingRef.current = v;
    setDrawing(v);
    const next = keyToolAfterDraw.current;
    if (v || next === null) return;
    keyToolAfterDraw.current = null;
    // After the release has stored the shape.
    queueMicrotask(() => opts.current.setActiveTool(next));
  }, []);

  // Text editing state.
  const [showTextInput, setShowTextInput] = useState(false);
  const [screenPos, setScreenPos] = useState<{ x: number; y: number } | null>(null);
  const anchorRef = useRef<StagePoint | null>(null);
  /** The annotation being edited, or the new box waiting under the editor. */
  const textTargetRef = useRef<Annotation | null>(null);
  const [textDraft, setTextDraft] = useState("");
  const [pendingFontFamily, setPendingFontFamily] = useState(CLOSED.fontFamily);
  const [pendingFontSize, setPendingFontSize] = useState(o.fontSize);
  const [pendingBold, setPendingBold] = useState(CLOSED.bold);
  const [pendingItalic, setPendingItalic] = useState(CLOSED.italic);
  const [pendingUnderline, setPendingUnderline] = useState(CLOSED.underline);
  const [pendingTextAlign, setPendingTextAlign] = useState<TextAlign>(CLOSED.align);
  const [pendingLineHeight, setPendingLineHeight] = useState(CLOSED.lineHeight);
  const pendingSize = useRef({ width: CLOSED.width, height: CLOSED.height });
  const textInputRef = useRef<HTMLTextAreaElement | null>(null);
  const focusFrame = useRef<number | null>(null);

  const applyFields = useCallback((f: TextFields) => {
    setTextDraft(f.text);
    setPendingFontFamily(f.fontFamily);
    setPendingFontSize(f.fontSize);
    setPendingBold(f.bold);
    setPendingItalic(f.italic);
    setPendingUnderline(f.underline);
    setPendingTextAlign(f.align);
    setPendingLineHeight(f.lineHeight);
    pendingSize.current = { width: f.width, height: f.height };
  }, []);

  const closeTextInput = useCallback(() => {
    applyFields({ ...CLOSED, fontSize: opts.current.fontSize });
    setShowTextInput(false);
    setScreenPos(null);
    anchorRef.current = null;
    textTargetRef.current = null;
    setDraft(null);
  }, [applyFields, setDraft]);

  const openTextEditor = useCallback(
    (target: Annotation | null, point: StagePoint, type: string) => {
      const stage = opts.current.stageRef.current;
      const rect = stage?.container()?.getBoundingClientRect();
      const sx = stage?.scaleX() || 1;
      const sy = stage?.scaleY() || 1;
      setScreenPos({
        x: (rect?.left ?? 0) + (stage?.x() ?? 0) + point.x * sx,
        y: (rect?.top ?? 0) + (stage?.y() ?? 0) + point.y * sy,
      });
      anchorRef.current = point;
      textTargetRef.current = target;
      applyFields(textFieldsFor(target, opts.current.fontSize, type));
      setShowTextInput(true);
      if (focusFrame.current !== null) cancelAnimationFrame(focusFrame.current);
      focusFrame.current = requestAnimationFrame(() => {
        focusFrame.current = null;
        const el = textInputRef.current;
        if (el) {
          el.focus();
          el.select();
        }
      });
    },
    [applyFields],
  );

  useEffect(
    () => () => {
      if (focusFrame.current !== null) cancelAnimationFrame(focusFrame.current);
    },
    [],
  );

  const handleTextSubmit = useCallback(() => {
    const anchor = anchorRef.current;
    if (!anchor) return;
    const text = textDraft.replace(/\s+$/, "");
    if (!text) {
      if (opts.current.blankTextCloses) closeTextInput();
      return;
    }
    const { annotations, addAnnotation, updateAnnotation, setActiveTool, strokeColor, strokeWidth, fillColor } =
      opts.current;
    const fields = {
      text,
      fontFamily: pendingFontFamily,
      fontSize: pendingFontSize,
      fontStyle: fontStyleFor({ isBold: pendingBold, isItalic: pendingItalic }),
      textDecoration: pendingUnderline ? "underline" : "",
      textAlign: pendingTextAlign,
      textLineHeight: pendingLineHeight,
    };
    const { width, height } = pendingSize.current;
    const target = textTargetRef.current;
    if (target && annotations.some((a) => a.id === target.id)) {
      const boxed = target.type === "textbox" || target.type === "speech";
      updateAnnotation(target.id, { ...fields, width, height: boxed ? height : undefined });
      setSelectedId(target.id);
      setActiveTool("select");
    } else if (target && (target.type === "textbox" || target.type === "speech")) {
      addAnnotation({ ...target, ...fields, width, height });
      setSelectedId(target.id);
    } else {
      const a: Annotation = {
        id: newAnnotationId(),
        type: "text",
        x: anchor.x,
        y: anchor.y,
        ...fields,
        width,
        strokeColor,
        strokeWidth,
        fillColor,
      };
      addAnnotation(a);
      setSelectedId(a.id);
    }
    closeTextInput();
  }, [
    textDraft,
    pendingFontFamily,
    pendingFontSize,
    pendingBold,
    pendingItalic,
    pendingUnderline,
    pendingTextAlign,
    pendingLineHeight,
    closeTextInput,
  ]);

  // The release rule of the active tool; used by the stage's release and by window-level ends.
  const finishGesture = useCallback(() => {
    if (opts.current.isPanningCanvas) return;
    const draft = draftRef.current;
    if (!drawingRef.current || !draft) return;
    setDrawingFlag(false);
    const tool = DRAWING_TOOLS[draft.type as EditorTool];
    if (!tool || tool.kind !== "drag") {
      setDraft(null);
      return;
    }
    const outcome = tool.release(draft);
    if (outcome.kind === "add") {
      opts.current.addAnnotation(outcome.annotation);
      setSelectedId(outcome.annotation.id);
      setDraft(null);
    } else if (outcome.kind === "text") {
      setDraft(outcome.draft);
      openTextEditor(outcome.draft, outcome.anchor, outcome.draft.type);
    } else {
      setDraft(null);
    }
  }, [openTextEditor, setDraft, setDrawingFlag]);

  const moveDraft = useCallback(
    (source: PointerSource) => {
      if (opts.current.isPanningCanvas) return;
      const draft = draftRef.current;
      if (!drawingRef.current || !draft) return;
      const tool = DRAWING_TOOLS[draft.type as EditorTool];
      if (!tool || tool.kind !== "drag") return;
      const p = pointerOf(opts.current, source);
      if (!p) return;
      setDraft(tool.move(draft, p));
    },
    [setDraft],
  );

  const handleMouseDown = useCallback(
    (e: KonvaEventObject<MouseEvent>) => {
      const { activeTool, canStartCanvasPan } = opts.current;
      const evt = e.evt;
      if (evt && canStartCanvasPan?.(evt)) return;
      if (activeTool === "hand") return;
      const target = e.target as Konva.Node | undefined;
      if (isTransformerPart(target)) return;
      if (isAnnotationNode(target)) return;
      if (activeTool === "select") {
        setSelectedId(null);
        return;
      }
      if (activeTool === "crop") return;
      const tool = DRAWING_TOOLS[activeTool];
      if (!tool) return;
      const p = pointerOf(opts.current, e);
      if (!p) return;
      setSelectedId(null);
      const { strokeColor, strokeWidth, fillColor, lineStyle } = opts.current;
      const base: Annotation = {
        id: newAnnotationId(),
        type: tool.type,
        x: p.x,
        y: p.y,
        strokeColor,
        strokeWidth,
        fillColor: tool.type === "highlight" && fillColor === "transparent" ? "#eab308" : fillColor,
      };
      const dash = dashForLineStyle(lineStyle);
      if (dash) base.dash = dash;
      if (tool.kind === "click") {
        setDrawingFlag(false);
        if (tool.type === "text") {
          openTextEditor(null, p, "text");
        } else if (tool.type === "step") {
          opts.current.addAnnotation(makeStep(base, opts.current.stepCounter));
          opts.current.incrementStepCounter();
        }
        return;
      }
      setDrawingFlag(true);
      setDraft(tool.begin(base));
    },
    [openTextEditor, setDraft, setDrawingFlag],
  );

  const handleMouseMove = useCallback((e: KonvaEventObject<MouseEvent>) => moveDraft(e), [moveDraft]);
  const handleMouseUp = useCallback(() => finishGesture(), [finishGesture]);

  // A gesture begun on the stage ends on any release, also one outside the stage, and the draft
  // follows the pointer outside the stage while the button is held.
  useEffect(() => {
    if (!drawing) return;
    const insideStage = (t: EventTarget | null) => {
      const c = opts.current.stageRef.current?.container();
      return !!c && t instanceof Node && c.contains(t);
    };
    const onMove = (ev: MouseEvent) => {
      if (insideStage(ev.target)) return;
      if (typeof ev.buttons === "number" && ev.buttons === 0) {
        finishGesture();
        return;
      }
      moveDraft(ev);
    };
    const onUp = (ev: MouseEvent) => {
      if (insideStage(ev.target)) return;
      moveDraft(ev);
      finishGesture();
    };
    const onBlur = () => finishGesture();
    window.addEventListener("mousemove", onMove, true);
    window.addEventListener("mouseup", onUp, true);
    window.addEventListener("pointerup", onUp, true);
    window.addEventListener("blur", onBlur);
    return () => {
      window.removeEventListener("mousemove", onMove, true);
      window.removeEventListener("mouseup", onUp, true);
      window.removeEventListener("pointerup", onUp, true);
      window.removeEventListener("blur", onBlur);
    };
  }, [drawing, finishGesture, moveDraft]);

  // Tool changes drop the draft; going from select, hand or crop to a drawing tool clears the selection.
  const prevTool = useRef(o.activeTool);
  useEffect(() => {
    const prev = prevTool.current;
    if (prev === o.activeTool) return;
    prevTool.current = o.activeTool;
    const nonDrawing = (t: EditorTool) => t === "select" || t === "hand" || t === "crop";
    // Picking crop (or hand) keeps the selection; picking a drawing tool ends it.
    if (nonDrawing(prev) && !nonDrawing(o.activeTool)) setSelectedId(null);
    setDrawingFlag(false);
    // The box waiting under an open text editor stays its target; only what is drawn goes.
    setDraft(null);
  }, [o.activeTool, setDraft, setDrawingFlag]);

  // A new active screenshot starts idle; an open text editor belonged to the previous one.
  const screenshotId = o.activeScreenshot?.id ?? null;
  const prevScreenshot = useRef(screenshotId);
  useEffect(() => {
    if (prevScreenshot.current === screenshotId) return;
    prevScreenshot.current = screenshotId;
    setSelectedId(null);
    setDrawingFlag(false);
    setDraft(null);
    if (anchorRef.current) closeTextInput();
  }, [screenshotId, closeTextInput, setDraft, setDrawingFlag]);

  const selectedAnnotation = useMemo(
    () => (selectedId ? (o.annotations.find((a) => a.id === selectedId) ?? null) : null),
    [o.annotations, selectedId],
  );
  const unselectedAnnotations = useMemo(
    () => (selectedAnnotation ? o.annotations.filter((a) => a.id !== selectedAnnotation.id) : o.annotations),
    [o.annotations, selectedAnnotation],
  );
  const selectedRef = useRef(selectedAnnotation);
  selectedRef.current = selectedAnnotation;

  // Keys: Delete/Backspace delete the selection, Escape picks select, letters pick tools.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isEditableTarget(e.target)) return;
      const cur = opts.current;
      const viewEl = cur.viewElementRef ? cur.viewElementRef.current : (cur.stageRef.current?.container() ?? undefined);
      if (!editorKeysEnabled(cur.isActiveView, viewEl ?? undefined)) return;
      if (e.key === "Delete" || e.key === "Backspace") {
        const sel = selectedRef.current;
        if (!sel) return;
        e.preventDefault();
        cur.deleteAnnotation(sel.id);
        setSelectedId(null);
        return;
      }
      if (e.key === "Escape") {
        cur.setActiveTool("select");
        return;
      }
      const tool = toolForKeyEvent(e, cur.keyTools);
      if (tool) {
        e.preventDefault();
        if (drawingRef.current) keyToolAfterDraw.current = tool;
        else cur.setActiveTool(tool);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  // One gesture on a node is one history step: changes reported while it runs (the speech tail
  // on every move) are shown at once but stored together when it ends.
  const gestures = useRef(new Map<string, { changes: Partial<Annotation>; after: (() => void)[] }>());
  const [liveChanges, setLiveChanges] = useState<Record<string, Partial<Annotation>>>({});

  const selectAnnotation = useCallback((id: string) => {
    const cur = opts.current;
    if (!cur.annotations.some((a) => a.id === id)) return;
    if (cur.activeTool !== "select") cur.setActiveTool("select");
    setSelectedId(id);
  }, []);

  const handlers = useMemo(() => {
    const cache = new Map<string, ReturnType<typeof make>>();
    function make(id: string) {
      return {
        onSelect: () => selectAnnotation(id),
        onChange: (changes: Partial<Annotation>) => {
          const g = gestures.current.get(id);
          if (g) {
            g.changes = { ...g.changes, ...changes };
            const merged = g.changes;
            setLiveChanges((m) => ({ ...m, [id]: merged }));
          } else {
            opts.current.updateAnnotation(id, changes);
          }
        },
        onInteraction: () => {
          const g = gestures.current.get(id);
          if (g) g.after.push(() => opts.current.handleAnnotationInteraction?.());
          else opts.current.handleAnnotationInteraction?.();
        },
        onInteractionStart: () => {
          if (!gestures.current.has(id)) gestures.current.set(id, { changes: {}, after: [] });
          opts.current.beginInteraction?.();
        },
        onInteractionEnd: () => {
          opts.current.endInteraction?.();
          // Flushed after the node's own end handling, which may still report the final change.
          queueMicrotask(() => {
            const g = gestures.current.get(id);
            if (!g) return;
            gestures.current.delete(id);
            if (Object.keys(g.changes).length > 0) opts.current.updateAnnotation(id, g.changes);
            setLiveChanges((m) => {
              if (!(id in m)) return m;
              const next = { ...m };
              delete next[id];
              return next;
            });
            g.after.forEach((f) => f());
          });
        },
        onDoubleClick: () => {
          const cur = opts.current;
          const a = cur.annotations.find((x) => x.id === id);
          if (!a) return;
          selectAnnotation(id);
          if (a.type === "text" || a.type === "textbox" || a.type === "speech") {
            setDraft(a);
            openTextEditor(a, { x: a.x, y: a.y }, a.type);
          }
        },
      };
    }
    return (id: string) => {
      let h = cache.get(id);
      if (!h) {
        h = make(id);
        cache.set(id, h);
      }
      return h;
    };
  }, [selectAnnotation, openTextEditor, setDraft]);

  const sourceRect = o.getImageDimensions();
  const rectKey = `${sourceRect.x},${sourceRect.y},${sourceRect.width},${sourceRect.height}`;
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const stableRect = useMemo(() => sourceRect, [rectKey]);

  const selectableProps = useCallback(
    (annotation: Annotation, selected: boolean): EditableAnnotationNodeProps => {
      const live = liveChanges[annotation.id];
      const h = handlers(annotation.id);
      return {
        annotation: live ? { ...annotation, ...live } : annotation,
        isSelected: selected,
        onSelect: h.onSelect,
        onChange: h.onChange,
        onDoubleClick: h.onDoubleClick,
        onInteraction: h.onInteraction,
        onInteractionStart: h.onInteractionStart,
        onInteractionEnd: h.onInteractionEnd,
        sourceImage: o.image ?? undefined,
        sourceRect: stableRect,
      };
    },
    [handlers, liveChanges, o.image, stableRect],
  );

  const textEditor: TextEditorState = {
    showTextInput,
    pendingTextScreenPosition: screenPos,
    textDraft,
    setTextDraft,
    pendingFontFamily,
    setPendingFontFamily,
    pendingFontSize,
    setPendingFontSize,
    pendingBold,
    setPendingBold,
    pendingItalic,
    setPendingItalic,
    pendingUnderline,
    setPendingUnderline,
    pendingTextAlign,
    setPendingTextAlign,
    pendingLineHeight,
    setPendingLineHeight,
    textInputRef,
    handleTextSubmit,
    closeTextInput,
  };

  const shiftPendingText = useCallback((dx: number, dy: number) => {
    const anchor = anchorRef.current;
    if (!anchor) return;
    anchorRef.current = { x: anchor.x + dx, y: anchor.y + dy };
    const target = textTargetRef.current;
    // A record already in the list is moved with the list.
    if (target && !opts.current.annotations.some((a) => a.id === target.id)) textTargetRef.current = translateAnnotation(target, dx, dy);
  }, []);

  return {
    currentAnnotation,
    selectedAnnotation,
    unselectedAnnotations,
    handleMouseDown,
    handleMouseMove,
    handleMouseUp,
    selectableProps,
    textEditor,
    shiftPendingText,
  };
}

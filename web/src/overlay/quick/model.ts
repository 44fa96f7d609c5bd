// State rules of the quick-annotate editor that need no React and no Konva.
import type { Annotation, EditorTool } from "../../model";
import { translateAnnotation } from "../../editor/tools/geometry";

export interface QuickRegion {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Size {
  width: number;
  height: number;
}

/** Whole page pixels; a side is never below 1. Further keys of the input are dropped. */
export function roundRegion(r: QuickRegion): QuickRegion {
  return {
    x: Math.round(r.x),
    y: Math.round(r.y),
    width: Math.max(1, Math.round(r.width)),
    height: Math.max(1, Math.round(r.height)),
  };
}

export const QUICK_THEME = {
  accent: "#BC2026",
  secondary: "#1B2232",
  secondaryLight: "#2c3852",
  primary: "#A9B2BC",
  surface: "#ffffff",
} as const;

export const QUICK_SWATCHES: readonly string[] = [
  QUICK_THEME.accent,
  QUICK_THEME.secondary,
  QUICK_THEME.primary,
  "#ef4444",
  "#f59e0b",
  "#10b981",
  "#38bdf8",
  "#ffffff",
];

export const QUICK_STROKE_WIDTHS: readonly number[] = [2, 4, 6, 8, 12];
export const QUICK_DEFAULT_COLOR = "#ef4444";
export const QUICK_DEFAULT_WIDTH = 4;
export const QUICK_FONT_SIZE = 24;

/** Toolbar order; the main editor's tools less hand and crop. */
export const QUICK_TOOLS: readonly { tool: EditorTool; label: string }[] = [
  { tool: "select", label: "Select" },
  { tool: "arrow", label: "Arrow" },
  { tool: "line", label: "Line" },
  { tool: "rectangle", label: "Rectangle" },
  { tool: "ellipse", label: "Ellipse" },
  { tool: "freehand", label: "Freehand" },
  { tool: "text", label: "Text" },
  { tool: "textbox", label: "Text box" },
  { tool: "speech", label: "Speech bubble" },
  { tool: "blur", label: "Blur" },
  { tool: "pixelate", label: "Pixelate" },
  { tool: "highlight", label: "Highlight" },
  { tool: "step", label: "Step" },
];
export const QUICK_TOOL_NAMES: readonly EditorTool[] = QUICK_TOOLS.map((t) => t.tool);

// ---- annotation list and history

export interface QuickDoc {
  annotations: Annotation[];
  /** Taken back by Undo, most recent first. */
  redo: Annotation[];
}

export type QuickDocAction =
  | { type: "add"; annotation: Annotation }
  | { type: "update"; id: string; changes: Partial<Annotation> }
  | { type: "delete"; id: string }
  | { type: "undo" }
  | { type: "redo" }
  /** The region moved by (dx, dy): everything moves back so it stays over the same desktop pixels. */
  | { type: "regionMoved"; dx: number; dy: number };

export const EMPTY_DOC: QuickDoc = { annotations: [], redo: [] };

/** Undo takes back the last added record only; moves, edits and deletions are not undone. */
export function quickDocReducer(doc: QuickDoc, action: QuickDocAction): QuickDoc {
  switch (action.type) {
    case "add":
      return { annotations: [...doc.annotations, action.annotation], redo: [] };
    case "update":
      return {
        annotations: doc.annotations.map((a) => (a.id === action.id ? { ...a, ...action.changes } : a)),
        redo: [],
      };
    case "delete":
      return { annotations: doc.annotations.filter((a) => a.id !== action.id), redo: [] };
    case "undo": {
      if (doc.annotations.length === 0) return doc;
      const last = doc.annotations[doc.annotations.length - 1];
      return { annotations: doc.annotations.slice(0, -1), redo: [last, ...doc.redo] };
    }
    case "redo": {
      if (doc.redo.length === 0) return doc;
      return { annotations: [...doc.annotations, doc.redo[0]], redo: doc.redo.slice(1) };
    }
    case "regionMoved": {
      if (action.dx === 0 && action.dy === 0) return doc;
      // The redo stack moves too, or a redone record would land on other desktop pixels.
      const back = (a: Annotation) => translateAnnotation(a, -action.dx, -action.dy);
      return { annotations: doc.annotations.map(back), redo: doc.redo.map(back) };
    }
  }
}

// ---- live clipboard copy

/** Changes with any annotation field, the list or the region; not with selection, tool or style. */
export function liveSyncKey(annotations: readonly Annotation[], region: QuickRegion): string {
  return JSON.stringify({
    region: {
      x: Math.round(region.x),
      y: Math.round(region.y),
      width: Math.round(region.width),
      height: Math.round(region.height),
    },
    annotations,
  });
}

/** The first key of an editor never copies, nor does the background's arrival alone. */
export function isClipboardSyncDue(previous: string | null, key: string, backgroundLoaded: boolean): boolean {
  return backgroundLoaded && previous !== null && previous !== key;
}

// ---- toolbar and save menu placement

export const TOOLBAR_MARGIN = 12;
export const TOOLBAR_GAP = 12;
export const TOOLBAR_INITIAL_SIZE: Size = { width: 760, height: 48 };
export const TOOLBAR_MIN_HEIGHT_LIMIT = 46;
export const SAVE_MENU_WIDTH = 148;
export const SAVE_MENU_HEIGHT = 42;
export const SAVE_MENU_GAP = 8;

const clamp = (v: number, lo: number, hi: number) => (hi < lo ? lo : Math.min(Math.max(v, lo), hi));

export interface ToolbarPlacement {
  left: number;
  top: number;
  width: number;
  maxHeight: number;
}

/** Under the region from its left edge; above it when there is no room below; always inside. */
export function toolbarPlacement(region: QuickRegion, toolbar: Size, viewport: Size): ToolbarPlacement {
  const m = TOOLBAR_MARGIN;
  const width = Math.min(toolbar.width, Math.max(1, viewport.width - 2 * m));
  const left = clamp(region.x, m, viewport.width - width - m);
  const below = region.y + region.height + TOOLBAR_GAP;
  const above = region.y - toolbar.height - TOOLBAR_GAP;
  const lowest = viewport.height - toolbar.height - m;
  let top = below;
  if (below + toolbar.height > viewport.height - m) top = above >= m ? above : clamp(above, m, lowest);
  top = clamp(top, m, lowest);
  return { left, top, width, maxHeight: Math.max(TOOLBAR_MIN_HEIGHT_LIMIT, viewport.height - 2 * m) };
}

export interface ButtonRect {
  top: number;
  right: number;
  bottom: number;
}

/** Under the options button, or above it when the menu would leave the window. */
export function saveMenuPlacement(button: ButtonRect, viewport: Size): { left: number; top: number } {
  const g = SAVE_MENU_GAP;
  const left = Math.max(g, Math.min(button.right - SAVE_MENU_WIDTH, viewport.width - SAVE_MENU_WIDTH - g));
  const top =
    button.bottom + g + SAVE_MENU_HEIGHT <= viewport.height - g
      ? button.bottom + g
      : Math.max(g, button.top - SAVE_MENU_HEIGHT - g);
  return { left, top };
}

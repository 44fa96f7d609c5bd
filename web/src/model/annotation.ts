// The annotation document model. Positions are stage units (one unit = one image pixel).

export const ANNOTATION_TYPES = [
  "rectangle", "ellipse", "arrow", "line", "freehand", "text",
  "textbox", "speech", "highlight", "step", "blur", "pixelate",
] as const;
export type AnnotationType = (typeof ANNOTATION_TYPES)[number];

/** Value of the store's `activeTool`. */
export type EditorTool = AnnotationType | "select" | "hand" | "crop";

export type LineStyle = "solid" | "dashed" | "dotted";
export type FontStyle = "normal" | "bold" | "italic" | "bold italic";
export type TextAlign = "left" | "center" | "right";

/** One annotation; a field whose value is absent is left out. Records are never changed in place. */
export interface Annotation {
  id: string;
  type: AnnotationType;
  x: number;
  y: number;
  strokeColor: string;
  strokeWidth: number;
  fillColor: string;
  dash?: number[];
  rotation?: number;
  width?: number;
  height?: number;
  radiusX?: number;
  radiusY?: number;
  startX?: number;
  startY?: number;
  /** Flat list x0, y0, x1, y1, ... */
  points?: number[];
  text?: string;
  fontSize?: number;
  fontFamily?: string;
  fontStyle?: FontStyle | string;
  textDecoration?: string;
  textAlign?: TextAlign | string;
  textLineHeight?: number;
  tailX?: number;
  tailY?: number;
  stepNumber?: number;
  radius?: number;
}

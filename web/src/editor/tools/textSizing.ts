import type { Annotation } from "../../model";

/** The dragged rectangle with its top-left corner as x, y and its size without sign. */
export function normalizeDraggedBox(a: Pick<Annotation, "x" | "y" | "width" | "height">) {
  const w = a.width ?? 0;
  const h = a.height ?? 0;
  return { x: w < 0 ? a.x + w : a.x, y: h < 0 ? a.y + h : a.y, width: Math.abs(w), height: Math.abs(h) };
}

/** Width and height the text editor starts with for an annotation (or for a new text). */
export function pendingTextBoxSize(a: Pick<Annotation, "width" | "height"> | null | undefined) {
  return {
    width: a?.width == null ? 280 : Math.max(40, Math.round(a.width)),
    height: a?.height == null ? 120 : Math.max(32, Math.round(a.height)),
  };
}

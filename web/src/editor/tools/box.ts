import type { Annotation, AnnotationType } from "../../model";
import { MIN_SHAPE_SIZE } from "../../model";
import type { DragTool, StagePoint } from "./types";

/** Signed size from the press corner to the pointer. */
export function dragBox(draft: Annotation, pointer: StagePoint): Annotation {
  return { ...draft, width: pointer.x - draft.x, height: pointer.y - draft.y };
}

/** Both sides strictly above the limit, whatever the drag's direction. */
export function boxExceeds(draft: Annotation, limit: number): boolean {
  return Math.abs(draft.width ?? 0) > limit && Math.abs(draft.height ?? 0) > limit;
}

/** Rectangle, highlight, blur and pixelate draw the same signed box. */
export function boxTool(type: AnnotationType): DragTool {
  return {
    kind: "drag",
    type,
    begin: (base) => ({ ...base, width: 0, height: 0 }),
    move: dragBox,
    release: (draft) => (boxExceeds(draft, MIN_SHAPE_SIZE) ? { kind: "add", annotation: draft } : { kind: "drop" }),
  };
}

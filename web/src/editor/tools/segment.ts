import type { AnnotationType } from "../../model";
import { isLongEnough } from "../../model";
import type { DragTool } from "./types";

/** Arrow and line: a start point and an end point that follows the pointer. */
export function segmentTool(type: AnnotationType): DragTool {
  return {
    kind: "drag",
    type,
    begin: (base) => ({ ...base, points: [base.x, base.y, base.x, base.y] }),
    move: (draft, p) => {
      const pts = draft.points ?? [draft.x, draft.y, draft.x, draft.y];
      return { ...draft, points: [pts[0], pts[1], p.x, p.y] };
    },
    release: (draft) => (isLongEnough(draft.points ?? []) ? { kind: "add", annotation: draft } : { kind: "drop" }),
  };
}

import { isLongEnough } from "../../model";
import type { DragTool } from "./types";

export const freehandTool: DragTool = {
  kind: "drag",
  type: "freehand",
  begin: (base) => ({ ...base, points: [base.x, base.y] }),
  move: (draft, p) => ({ ...draft, points: [...(draft.points ?? []), p.x, p.y] }),
  // Judged by the distance between the ends: a loop closing near its start is dropped.
  release: (draft) => {
    const pts = draft.points ?? [];
    return pts.length >= 6 && isLongEnough(pts) ? { kind: "add", annotation: draft } : { kind: "drop" };
  },
};

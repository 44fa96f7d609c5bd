import { MIN_SHAPE_SIZE } from "../../model";
import type { DragTool } from "./types";

export const ellipseTool: DragTool = {
  kind: "drag",
  type: "ellipse",
  begin: (base) => ({ ...base, width: 0, height: 0, startX: base.x, startY: base.y, radiusX: 0, radiusY: 0 }),
  move: (draft, p) => {
    const sx = draft.startX ?? draft.x;
    const sy = draft.startY ?? draft.y;
    return {
      ...draft,
      startX: sx,
      startY: sy,
      x: sx + (p.x - sx) / 2,
      y: sy + (p.y - sy) / 2,
      radiusX: Math.abs(p.x - sx) / 2,
      radiusY: Math.abs(p.y - sy) / 2,
    };
  },
  release: (draft) =>
    (draft.radiusX ?? 0) > MIN_SHAPE_SIZE / 2 && (draft.radiusY ?? 0) > MIN_SHAPE_SIZE / 2
      ? { kind: "add", annotation: draft }
      : { kind: "drop" },
};

import type { Annotation, AnnotationType } from "../../model";
import { boxExceeds, dragBox } from "./box";
import { normalizeDraggedBox } from "./textSizing";
import type { DragTool, ReleaseOutcome } from "./types";

export const TEXT_BOX_MIN_DRAG = 20;

export function textBoxRelease(draft: Annotation): ReleaseOutcome {
  if (!boxExceeds(draft, TEXT_BOX_MIN_DRAG)) return { kind: "drop" };
  const box = normalizeDraggedBox(draft);
  let next: Annotation = { ...draft, ...box };
  if (draft.type === "speech") {
    next = { ...next, tailX: box.x + box.width / 2 - 30, tailY: box.y + box.height + 40 };
  }
  return { kind: "text", draft: next, anchor: { x: box.x + box.width / 2, y: box.y + box.height / 2 } };
}

export function textBoxLikeTool(type: AnnotationType): DragTool {
  return {
    kind: "drag",
    type,
    begin: (base) => ({ ...base, width: 0, height: 0 }),
    move: dragBox,
    release: textBoxRelease,
  };
}

export const textboxTool = textBoxLikeTool("textbox");

import type { Annotation, AnnotationType } from "../../model";

export interface StagePoint {
  x: number;
  y: number;
}

/** What a drag tool's release leads to. */
export type ReleaseOutcome =
  | { kind: "add"; annotation: Annotation }
  | { kind: "drop" }
  /** The box waits under the text editor, which opens at `anchor` (stage units). */
  | { kind: "text"; draft: Annotation; anchor: StagePoint };

/** A tool that draws a draft from press to release. */
export interface DragTool {
  kind: "drag";
  type: AnnotationType;
  /** The draft at the press; `base` carries id, type, x, y and the style fields. */
  begin(base: Annotation): Annotation;
  move(draft: Annotation, pointer: StagePoint): Annotation;
  release(draft: Annotation): ReleaseOutcome;
}

/** A tool that acts on the press alone. */
export interface ClickTool {
  kind: "click";
  type: AnnotationType;
}

export type DrawingTool = DragTool | ClickTool;

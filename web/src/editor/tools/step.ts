import type { Annotation } from "../../model";
import type { ClickTool } from "./types";

export const STEP_RADIUS = 20;

/** A press adds the numbered disc at once. */
export const stepTool: ClickTool = { kind: "click", type: "step" };

export function makeStep(base: Annotation, stepNumber: number): Annotation {
  return { ...base, type: "step", stepNumber, radius: STEP_RADIUS };
}

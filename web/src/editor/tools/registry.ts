import type { EditorTool } from "../../model";
import { arrowTool } from "./arrow";
import { blurTool } from "./blur";
import { ellipseTool } from "./ellipse";
import { freehandTool } from "./freehand";
import { highlightTool } from "./highlight";
import { lineTool } from "./line";
import { pixelateTool } from "./pixelate";
import { rectangleTool } from "./rectangle";
import { speechTool } from "./speech";
import { stepTool } from "./step";
import { textTool } from "./text";
import { textboxTool } from "./textbox";
import type { DrawingTool } from "./types";

/** Tools that draw; select, hand and crop are absent (a press with them draws nothing). */
export const DRAWING_TOOLS: Partial<Record<EditorTool, DrawingTool>> = {
  rectangle: rectangleTool,
  highlight: highlightTool,
  blur: blurTool,
  pixelate: pixelateTool,
  ellipse: ellipseTool,
  arrow: arrowTool,
  line: lineTool,
  freehand: freehandTool,
  textbox: textboxTool,
  speech: speechTool,
  text: textTool,
  step: stepTool,
};


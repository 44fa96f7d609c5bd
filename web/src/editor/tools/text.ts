import type { ClickTool } from "./types";

/** A press opens the text editor at the press point; the annotation is made on apply. */
export const textTool: ClickTool = { kind: "click", type: "text" };

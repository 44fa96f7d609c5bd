import { boxTool } from "./box";

export const highlightTool = boxTool("highlight");

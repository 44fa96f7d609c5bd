import { boxTool } from "./box";

export const rectangleTool = boxTool("rectangle");

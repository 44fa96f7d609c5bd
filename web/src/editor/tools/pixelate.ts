import { boxTool } from "./box";

export const pixelateTool = boxTool("pixelate");

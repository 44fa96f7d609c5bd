import { boxTool } from "./box";

export const blurTool = boxTool("blur");

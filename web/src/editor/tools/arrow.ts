import { segmentTool } from "./segment";

export const arrowTool = segmentTool("arrow");

import { segmentTool } from "./segment";

export const lineTool = segmentTool("line");

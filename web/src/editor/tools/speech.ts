import { textBoxLikeTool } from "./textbox";

export const speechTool = textBoxLikeTool("speech");

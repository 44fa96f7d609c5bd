export { DRAWING_TOOLS } from "./registry";
export * from "./types";
export { useAnnotationTools } from "./useAnnotationTools";
export type { AnnotationToolsOptions, AnnotationTools, TextEditorState } from "./useAnnotationTools";
export { getStagePointer, translateAnnotation, isAnnotationNode, clampPoint, offsetPoint } from "./geometry";

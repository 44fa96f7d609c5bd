export { useCanvasViewport, type CanvasViewportOptions } from "./useCanvasViewport";
export { useCanvasWheelZoom, type CanvasWheelZoomOptions } from "./useCanvasWheelZoom";
export { computeFitZoom, computeStageSize, computeImagePlacement } from "./viewportMath";

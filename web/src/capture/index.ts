// The capture flow and the window selector, for the app and the overlay.
export { useCaptureFlow, type CaptureFlowApi } from "./useCaptureFlow";
export { WindowSelector, type WindowSelectorProps } from "./WindowSelector";
export { autoSaveFileStem, type CaptureRegion } from "./captureFlow";

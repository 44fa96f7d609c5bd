// The capture flow, the clipboard chain and the window selector, for the editor and the overlay.
export { useCaptureFlow, type CaptureFlowApi } from "./useCaptureFlow";
export { WindowSelector, type WindowSelectorProps } from "./WindowSelector";
export { copyImageToClipboard, isInsideShell, mimeTypeOfDataUrl, type ClipboardImage } from "./clipboardChain";
export { autoSaveFileStem, type CaptureRegion } from "./captureFlow";

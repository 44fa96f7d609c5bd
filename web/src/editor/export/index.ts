export {
  CAPTURE_SETTINGS_DEFAULTS,
  IMAGE_MIME_TYPES,
  readCaptureSettings,
  readExportSettings,
  exportEncoding,
  type CaptureSettings,
  type ExportEncoding,
  type ImageFormat,
} from "./captureSettings";
export { dataUrlToBytes, timestampedFileName, withExtension } from "./fileNames";
export {
  captureSurfaceRect,
  withSelectionHidden,
  exportStageDataUrl,
  exportCaptureSurface,
  exportThumbnail,
  IMAGE_NOT_READY,
} from "./stageExport";
export { saveImageAs, downloadImage, exportImageBytes, hasAnnotations, type ExportIo } from "./saveImage";

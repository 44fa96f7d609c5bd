// Editor constants shared by the editor, the capture flow and the quick-annotate editor.

export const CLIPBOARD_SYNC_DELAY_MS = 80;
export const THUMBNAIL_SYNC_DELAY_MS = 90;
export const THUMBNAIL_WIDTH = 360;
export const THUMBNAIL_THROTTLE_MS = 90;
export const MIN_ZOOM = 0.05;
export const MAX_ZOOM = 16;
/** Stage units kept free around the image in the padded stage. */
export const STAGE_MARGIN = 112;
/** Top offset of an image whose height is more than three times its width. */
export const TALL_IMAGE_TOP = 72;
export const MIN_SHAPE_SIZE = 8;
export const MIN_STROKE_LENGTH = 10;

export const DEFAULT_FONT_FAMILY = "Inter, sans-serif";
export const TEXT_FONT_FAMILIES: readonly string[] = [
  DEFAULT_FONT_FAMILY,
  "Arial, sans-serif",
  '"Helvetica Neue", Arial, sans-serif',
  '"SF Pro Text", -apple-system, BlinkMacSystemFont, sans-serif',
  '"Times New Roman", serif',
  "Georgia, serif",
  '"Courier New", monospace',
];
export const TEXT_FONT_SIZES: readonly number[] = [12, 14, 16, 18, 20, 24, 28, 32, 40];
export const TEXT_LINE_HEIGHTS: readonly number[] = [1, 1.1, 1.2, 1.3, 1.5, 1.8, 2];

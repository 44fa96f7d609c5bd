import type Konva from "konva";
import { IMAGE_MIME_TYPES, readExportSettings, type ExportEncoding, type ImageFormat } from "./captureSettings";
import { dataUrlToBytes, downloadFileName, timestampedFileName, withExtension } from "./fileNames";
import { shellIo, type ExportIo } from "./shellIo";
import { exportCaptureSurface } from "./stageExport";

export { withExtension };
export type { ExportIo };

export interface ExportScreenshot {
  annotations?: unknown[];
  originalBytes?: Uint8Array | number[];
  originalFilePath?: string;
}

export function hasAnnotations(screenshot: ExportScreenshot | null | undefined): boolean {
  return Array.isArray(screenshot?.annotations) && screenshot!.annotations!.length > 0;
}

/** An unannotated PNG is the captured file itself, at its own size; anything else is rendered. */
export async function exportImageBytes(
  stage: Konva.Stage,
  screenshot: ExportScreenshot,
  format: ImageFormat,
  encode: ExportEncoding,
  io: ExportIo = shellIo,
): Promise<Uint8Array> {
  if (format === "png" && !hasAnnotations(screenshot)) {
    const orig = screenshot.originalBytes;
    if (orig && orig.length > 0) return orig instanceof Uint8Array ? orig : Uint8Array.from(orig);
    if (screenshot.originalFilePath) return io.readFile(screenshot.originalFilePath);
  }
  // The canvas has no WebP encoder and would answer PNG bytes: it renders PNG, the program encodes.
  if (format === "webp") {
    const png = dataUrlToBytes(exportCaptureSurface(stage, { mimeType: IMAGE_MIME_TYPES.png }));
    return io.encodeWebp(png, Math.round((encode.quality ?? 1) * 100));
  }
  return dataUrlToBytes(exportCaptureSurface(stage, encode));
}

export async function saveImageAs(stage: Konva.Stage, screenshot: ExportScreenshot, io: ExportIo = shellIo): Promise<boolean> {
  try {
    const { format, encode } = await readExportSettings();
    const bytes = await exportImageBytes(stage, screenshot, format, encode, io);
    const dir = await io.downloadDir();
    const defaultPath = await io.join(dir, timestampedFileName("vornscreenshot", format));
    const chosen = await io.saveDialog({
      defaultPath,
      filters: [{ name: `${format.toUpperCase()} Image`, extensions: [format] }],
    });
    if (!chosen) return false;
    await io.writeFile(chosen, bytes);
    return true;
  } catch (err) {
    console.error("Failed to save file:", err);
    throw err;
  }
}

export async function downloadImage(
  stage: Konva.Stage,
  name: string | undefined,
  screenshot: ExportScreenshot,
  io: ExportIo = shellIo,
): Promise<boolean> {
  try {
    const { format, encode } = await readExportSettings();
    const bytes = await exportImageBytes(stage, screenshot, format, encode, io);
    const dir = await io.downloadDir();
    await io.writeFile(await io.join(dir, downloadFileName(name, format)), bytes);
    return true;
  } catch (err) {
    console.error("Failed to download:", err);
    throw err;
  }
}

// The thumbnail of a capture taken in while the editor is not the view: made from the picture's
// bytes, as the editor's stage is not drawing it.
import type { NewScreenshot } from "../model/screenshot";
import { THUMBNAIL_WIDTH } from "../model/constants";
import { readFile } from "../shell/fs";
import { encodeAndRelease, scaledCanvas } from "../ui/scaledCanvas";

/** A picture of the record's image at thumbnail width, drawn off the editor's stage. */
export async function captureThumbnail(record: NewScreenshot, bytes: Uint8Array | null): Promise<string | null> {
  const data = bytes ?? (record.originalFilePath ? await readFile(record.originalFilePath) : null);
  if (!data) return null;
  const blob = new Blob([data as BlobPart], { type: "image/png" });
  const bitmap = await createImageBitmap(blob);
  try {
    const scale = Math.min(1, THUMBNAIL_WIDTH / bitmap.width);
    const canvas = scaledCanvas(bitmap, Math.round(bitmap.width * scale), Math.round(bitmap.height * scale));
    if (!canvas) return null;
    const url = encodeAndRelease(canvas, "image/png");
    return url.startsWith("data:image/") ? url : null;
  } finally {
    bitmap.close();
  }
}

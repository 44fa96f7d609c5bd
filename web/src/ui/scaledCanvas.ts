type Encodable = Pick<HTMLCanvasElement, "width" | "height" | "toDataURL">;

/**
 * The canvas as a data: URL. Its pixels (a whole capture for an export) are given back once
 * encoded, not at a garbage collection that a quiet page can put off for minutes.
 */
export function encodeAndRelease(canvas: Encodable, type: string, quality?: number): string {
  try {
    return canvas.toDataURL(type, quality);
  } finally {
    canvas.width = canvas.height = 0;
  }
}

/** A canvas of `width` x `height` with `source` drawn over the whole of it; null without a 2D context. */
export function scaledCanvas(source: CanvasImageSource, width: number, height: number): HTMLCanvasElement | null {
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, width);
  canvas.height = Math.max(1, height);
  const ctx = canvas.getContext("2d");
  if (!ctx) return null;
  ctx.drawImage(source, 0, 0, canvas.width, canvas.height);
  return canvas;
}

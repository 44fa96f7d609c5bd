// The shell's clipboard service.
import { invoke } from "./invoke";
import type { ImageHandle } from "./image";

/** Writes an image: a handle made by `imageFromBytes`, or the encoded bytes themselves. */
export function writeImage(image: ImageHandle | Uint8Array): Promise<void> {
  const data = typeof image === "number" ? image : Array.from(image);
  return invoke<void>("plugin:clipboard|write_image", { image: data });
}

export function writeText(text: string): Promise<void> {
  return invoke<void>("plugin:clipboard|write_text", { text });
}

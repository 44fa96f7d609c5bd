// The shell's clipboard service.
import { invoke } from "./invoke";
import { postBytes } from "./bytes";
import type { ImageHandle } from "./image";

/** Writes an image: a handle made by `imageFromBytes`, or the encoded bytes themselves (raw body). */
export async function writeImage(image: ImageHandle | Uint8Array): Promise<void> {
  if (typeof image === "number") {
    await invoke<void>("plugin:clipboard|write_image", { image });
    return;
  }
  await postBytes("/__clipboard/write_image", image);
}

export function writeText(text: string): Promise<void> {
  return invoke<void>("plugin:clipboard|write_text", { text });
}

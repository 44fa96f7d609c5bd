// Image handles of the shell: an encoded image decoded natively and kept as a resource.
import { invoke } from "./invoke";

/** Resource id of a decoded image. */
export type ImageHandle = number;

export function imageFromBytes(bytes: Uint8Array): Promise<ImageHandle> {
  return invoke<ImageHandle>("plugin:image|from_bytes", { bytes: Array.from(bytes) });
}

export function closeResource(rid: number): Promise<void> {
  return invoke<void>("plugin:resources|close", { rid });
}

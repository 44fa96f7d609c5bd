// Image handles of the shell: an encoded image decoded natively and kept as a resource.
import { invoke } from "./invoke";
import { postBytes } from "./bytes";

/** Resource id of a decoded image. */
export type ImageHandle = number;

/** The bytes go as a raw body; the answer is the handle. */
export async function imageFromBytes(bytes: Uint8Array): Promise<ImageHandle> {
  const rid = Number(await postBytes("/__image/from_bytes", bytes));
  if (!Number.isInteger(rid) || rid <= 0) throw "the image service answered no handle";
  return rid;
}

export function closeResource(rid: number): Promise<void> {
  return invoke<void>("plugin:resources|close", { rid });
}

import { invoke } from "../../shell";
import { encodeWebpNatively } from "../../shell/bytes";
import { joinPath, readFile, resolveDirectory, writeFile } from "../../shell/fs";
import type { ExportIo } from "./saveImage";

/** The shell's path, dialog and file-access services as the export uses them. */
export const shellIo: ExportIo = {
  downloadDir: () => resolveDirectory("Download"),
  join: (...paths: string[]) => joinPath(...paths),
  saveDialog: (options) => invoke<string | null>("plugin:dialog|save", options),
  readFile: (path: string) => readFile(path),
  writeFile: (path: string, bytes: Uint8Array) => writeFile(path, bytes),
  encodeWebp: (image: Uint8Array, quality: number) => encodeWebpNatively(image, quality),
};

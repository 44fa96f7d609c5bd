import { invoke } from "../../shell";
import { encodeWebpNatively } from "../../shell/bytes";
import { joinPath, readFile, resolveDirectory, writeFile } from "../../shell/fs";

/** The shell services an export writes through. */
export interface ExportIo {
  downloadDir(): Promise<string>;
  join(...parts: string[]): Promise<string>;
  saveDialog(options: { defaultPath: string; filters: { name: string; extensions: string[] }[] }): Promise<string | null>;
  readFile(path: string): Promise<Uint8Array>;
  writeFile(path: string, bytes: Uint8Array): Promise<void>;
  /** WebP of an encoded image at quality 1..100. */
  encodeWebp(image: Uint8Array, quality: number): Promise<Uint8Array>;
}

/** The shell's path, dialog and file-access services as the export uses them. */
export const shellIo: ExportIo = {
  downloadDir: () => resolveDirectory("Download"),
  join: (...paths: string[]) => joinPath(...paths),
  saveDialog: (options) => invoke<string | null>("plugin:dialog|save", options),
  readFile: (path: string) => readFile(path),
  writeFile: (path: string, bytes: Uint8Array) => writeFile(path, bytes),
  encodeWebp: (image: Uint8Array, quality: number) => encodeWebpNatively(image, quality),
};

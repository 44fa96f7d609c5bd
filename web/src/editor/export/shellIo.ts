import { invoke } from "../../shell";
import type { ExportIo } from "./saveImage";

function toBytes(v: unknown): Uint8Array {
  if (v instanceof Uint8Array) return v;
  if (Array.isArray(v)) return Uint8Array.from(v as number[]);
  throw new Error("Unexpected file contents");
}

/** The shell's path, dialog and file-access services as the export uses them. */
export const shellIo: ExportIo = {
  downloadDir: () => invoke<string>("plugin:path|resolve_directory", { directory: "Download" }),
  join: (...paths: string[]) => invoke<string>("plugin:path|join", { paths }),
  saveDialog: (options) => invoke<string | null>("plugin:dialog|save", options),
  readFile: async (path: string) => toBytes(await invoke("plugin:fs|read_file", { path })),
  writeFile: async (path: string, bytes: Uint8Array) => {
    await invoke("plugin:fs|write_file", { path, data: Array.from(bytes) });
  },
};

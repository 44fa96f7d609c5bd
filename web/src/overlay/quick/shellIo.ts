import { invoke } from "../../shell";
import { joinPath, resolveDirectory, writeFile } from "../../shell/fs";
import type { SaveIo } from "./session";

/** The shell's path service, save dialog and file access as the quick editor's saves use them. */
export const quickSaveIo: SaveIo = {
  getDownloadPath: async (fileName) => joinPath(await resolveDirectory("Download"), fileName),
  chooseSavePath: (fileName) =>
    invoke<string | null>("plugin:dialog|save", {
      defaultPath: fileName,
      filters: [{ name: "PNG Image", extensions: ["png"] }],
    }),
  writeFile: (path, bytes, { createNew }) => writeFile(path, bytes, { createNew }),
};

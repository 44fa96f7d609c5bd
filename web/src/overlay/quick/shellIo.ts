import { invoke } from "../../shell";
import { joinPath, resolveDirectory, writeFile } from "../../shell/fs";
import { readCaptureSettings } from "../../editor/export/captureSettings";
import type { SaveIo } from "./session";

/** Save As starts in the save folder of the settings, or in Pictures while none is set. */
async function saveAsPath(fileName: string): Promise<string> {
  try {
    const { savePath } = await readCaptureSettings();
    const folder = savePath.trim() !== "" && savePath.startsWith("/") ? savePath : await resolveDirectory("Picture");
    return await joinPath(folder, fileName);
  } catch {
    // The dialog itself then opens in Pictures.
    return fileName;
  }
}

/** The shell's path service, save dialog and file access as the quick editor's saves use them. */
export const quickSaveIo: SaveIo = {
  getDownloadPath: async (fileName) => joinPath(await resolveDirectory("Download"), fileName),
  chooseSavePath: async (fileName) =>
    invoke<string | null>("plugin:dialog|save", {
      defaultPath: await saveAsPath(fileName),
      filters: [{ name: "PNG Image", extensions: ["png"] }],
    }),
  writeFile: (path, bytes, { createNew }) => writeFile(path, bytes, { createNew }),
};

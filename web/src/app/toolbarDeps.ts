// The editor toolbar's collaborators: the clipboard chain, the export's file writes and the dialog.
import { invoke } from "../shell";
import { copyImageToClipboard } from "../editor/export/clipboardChain";
import { downloadImage, saveImageAs, type ExportIo } from "../editor/export/saveImage";
import { shellIo } from "../editor/export/shellIo";
import { exportCaptureSurface } from "../editor/export/stageExport";
import type { ToolbarDeps } from "../editor/EditorToolbar";
import { showNotice } from "../ui/notices";

/** An exported image without bytes is never written: the user gets an error instead of an empty file. */
export const guardedIo: ExportIo = {
  ...shellIo,
  writeFile: async (path, bytes) => {
    if (!bytes || bytes.length === 0) throw new Error("The exported image is empty");
    await shellIo.writeFile(path, bytes);
  },
};

async function confirm(title: string, message: string): Promise<boolean> {
  const answer = await invoke<string>("plugin:dialog|message", { title, message, kind: "warning", buttons: "YesNo" });
  return answer === "Yes";
}

export const toolbarDeps: ToolbarDeps = {
  alert: showNotice,
  copyImageToClipboard: (r) =>
    copyImageToClipboard({
      dataUrl: r.dataUrl,
      pngBytes: r.pngBytes ? (r.pngBytes instanceof Uint8Array ? r.pngBytes : Uint8Array.from(r.pngBytes)) : undefined,
      sourceFilePath: r.sourceFilePath,
    }),
  exportCaptureSurface: (stage) => exportCaptureSurface(stage),
  saveImageAs: (stage, s) => saveImageAs(stage, s, guardedIo),
  downloadImage: (stage, name, s) => downloadImage(stage, name, s, guardedIo),
  confirm,
};

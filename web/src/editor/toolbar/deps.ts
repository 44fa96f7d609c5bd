// The toolbar's collaborators from other parts of the page, gathered in one place.
import { invoke } from "../../shell";
import { readFile } from "../../shell/fs";
import { dataUrlToBytes } from "../export/fileNames";
import { downloadImage, saveImageAs, type ExportIo } from "../export/saveImage";
import { shellIo } from "../export/shellIo";
import { exportCaptureSurface } from "../export/stageExport";
import type { ActionDeps } from "./actions";

export { useApp } from "../../store";
export { useCaptureHotkeys } from "../../hotkeys/useCaptureHotkeys";
export { isCaptureHotkeyEvent } from "../../hotkeys/hotkeyModel";
export { Tooltip } from "../../ui/Tooltip";

/** An exported image without bytes is never written: the user gets an error instead of an empty file. */
export const guardedIo: ExportIo = {
  ...shellIo,
  writeFile: async (path, bytes) => {
    if (!bytes || bytes.length === 0) throw new Error("The exported image is empty");
    await shellIo.writeFile(path, bytes);
  },
};

// Stand-in until the page's clipboard chain lands: the native clipboard writer with the same byte rule.
async function copyImageToClipboard(record: { dataUrl: string; pngBytes?: Uint8Array | number[]; sourceFilePath?: string }) {
  let bytes: Uint8Array | number[] | undefined = record.pngBytes && record.pngBytes.length > 0 ? record.pngBytes : undefined;
  if (!bytes && record.sourceFilePath) bytes = await readFile(record.sourceFilePath);
  if (!bytes || bytes.length === 0) bytes = dataUrlToBytes(record.dataUrl);
  await invoke("write_image_to_clipboard", { data: Array.from(bytes) });
}

async function confirm(title: string, message: string): Promise<boolean> {
  const answer = await invoke<string>("plugin:dialog|message", { title, message, kind: "warning", buttons: "YesNo" });
  return answer === "Yes";
}

export function defaultActionDeps(deleteScreenshot: (id: string) => void): ActionDeps {
  return {
    alert: (m) => window.alert(m),
    copyImageToClipboard,
    exportCaptureSurface: (stage, ratio) => exportCaptureSurface(stage, ratio),
    saveImageAs: (stage, s) => saveImageAs(stage, s, guardedIo),
    downloadImage: (stage, name, s) => downloadImage(stage, name, s, guardedIo),
    confirm,
    deleteScreenshot,
  };
}

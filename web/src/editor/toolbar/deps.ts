// The toolbar's collaborators from other parts of the page, gathered in one place.
import { invoke } from "../../shell";
import { copyImageToClipboard } from "../../capture/clipboardChain";
import { downloadImage, saveImageAs, type ExportIo } from "../export/saveImage";
import { shellIo } from "../export/shellIo";
import { exportCaptureSurface } from "../export/stageExport";
import type { ActionDeps } from "./actions";
import { showNotice } from "../../ui/notices";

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

async function confirm(title: string, message: string): Promise<boolean> {
  const answer = await invoke<string>("plugin:dialog|message", { title, message, kind: "warning", buttons: "YesNo" });
  return answer === "Yes";
}

export function defaultActionDeps(deleteScreenshot: (id: string) => void): ActionDeps {
  return {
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
    deleteScreenshot,
  };
}

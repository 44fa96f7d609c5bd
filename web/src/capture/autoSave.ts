// Auto-save of a new capture, shared by the workspace's flow and the main layout's intake, and the
// notice that tells the user when it fails.
import type { CaptureSettings } from "../editor/export/captureSettings";
import { errorMessage } from "../model/functions";
import type { NewScreenshot } from "../model/screenshot";

/** Page event carrying an `AutoSaveFailure` the first time its cause is met. */
export const AUTO_SAVE_FAILED_EVENT = "vorn-auto-save-failed";

export interface AutoSaveFailure {
  folder: string;
  reason: string;
}

export interface AutoSaveDeps {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  readCaptureSettings(): Promise<CaptureSettings>;
  parkBytes(bytes: Uint8Array): Promise<string>;
}

const two = (n: number) => String(n).padStart(2, "0");

/** "vornscreenshot_" + local date and time, e.g. vornscreenshot_2026-12-14_05-30-12. */
export function autoSaveFileStem(timestamp: number): string {
  const d = new Date(timestamp);
  return `vornscreenshot_${String(d.getFullYear()).padStart(4, "0")}-${two(d.getMonth() + 1)}-${two(d.getDate())}_${two(d.getHours())}-${two(d.getMinutes())}-${two(d.getSeconds())}`;
}

/** Quality as the native writer takes it: a whole number in 1..100. */
export function autoSaveQuality(q: number): number {
  if (!Number.isFinite(q)) return 100;
  return Math.min(100, Math.max(1, Math.round(q)));
}

// Causes already told, so a folder that stays broken is not announced at every capture.
const told = new Set<string>();

/** Announces a failure unless the same folder failed for the same reason before. */
export function announceAutoSaveFailure(failure: AutoSaveFailure, target: Pick<Window, "dispatchEvent"> = window): boolean {
  const key = `${failure.folder}\n${failure.reason}`;
  if (told.has(key)) return false;
  told.add(key);
  target.dispatchEvent(new CustomEvent<AutoSaveFailure>(AUTO_SAVE_FAILED_EVENT, { detail: failure }));
  return true;
}

/** A working save lets the same cause be told again should it come back. */
export function forgetAutoSaveFailures(): void {
  told.clear();
}

/**
 * Saves the capture into the settings' folder when auto-save is on; a failure is logged and
 * announced once per cause. The capture itself is never touched.
 */
export async function autoSaveCapture(deps: AutoSaveDeps, record: NewScreenshot, bytes: Uint8Array | null): Promise<void> {
  let folder = "";
  try {
    const s = await deps.readCaptureSettings();
    if (!s.autoSave || !s.savePath) return;
    folder = s.savePath;
    // The bytes go as a raw body first; the command names them by URL, never as a number list.
    const bytesUrl = bytes ? await deps.parkBytes(bytes) : null;
    await deps.invoke("auto_save_image", {
      sourcePath: bytes ? null : record.originalFilePath ?? null,
      bytes: null,
      bytesUrl,
      dir: s.savePath,
      fileStem: autoSaveFileStem(record.timestamp),
      format: s.imageFormat,
      quality: autoSaveQuality(s.imageQuality),
    });
    forgetAutoSaveFailures();
  } catch (err) {
    console.warn("Auto-save failed:", err);
    if (folder !== "") announceAutoSaveFailure({ folder, reason: errorMessage(err) });
  }
}

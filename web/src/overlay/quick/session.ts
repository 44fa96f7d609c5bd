// The quick editor's endings (Copy, Save to Downloads, Save As) and its live clipboard copy.
// Everything the outside world does is a dependency, so the rules run without a web view.
import type Konva from "konva";
import type { Annotation } from "../../model";
import { CLIPBOARD_SYNC_DELAY_MS, errorMessage } from "../../model";
import { dataUrlToBytes, timestampedFileName } from "../../editor/export/fileNames";
import type { ClipboardImage } from "../../editor/export/clipboardChain";
import { isFileExistsError } from "../../shell/fs";
import {
  BACKGROUND_NOT_READY,
  CANVAS_NOT_READY,
  exportBackgroundOnly,
  exportLayeredImage,
  handoffRecord,
} from "./exporting";
import { isClipboardSyncDue, type QuickRegion } from "./model";

export const HANDOFF_EVENT = "native-screenshot-captured";
export const SAVE_FILE_PREFIX = "vornscreenshot";
export const STILL_LOADING_ALERT = "The screenshot is still loading. Please try saving again in a moment.";
/** Names tried in the Downloads folder before a save gives up: name.png, name-2.png … */
export const MAX_NAME_TRIES = 100;

export type SaveDestination = "downloads" | "saveAs";
export type SaveResult = { status: "saved"; path: string } | { status: "cancelled" };

export interface SaveIo {
  /** The Downloads folder joined with the file name. */
  getDownloadPath(fileName: string): Promise<string>;
  /** The save dialog's choice, or null when the user cancels. */
  chooseSavePath(fileName: string): Promise<string | null>;
  /** With createNew an existing file is never replaced and the write fails with a file-exists error. */
  writeFile(path: string, bytes: Uint8Array, options: { createNew: boolean }): Promise<void>;
}

export interface CloseOptions {
  stayInBackground?: boolean;
}

/** "name.png" for the first try, then "name-2.png", "name-3.png" … */
export function suffixedFileName(fileName: string, attempt: number): string {
  if (attempt <= 1) return fileName;
  const dot = fileName.lastIndexOf(".");
  return dot > 0 ? `${fileName.slice(0, dot)}-${attempt}${fileName.slice(dot)}` : `${fileName}-${attempt}`;
}

/**
 * A download never replaces a file: two saves in the same second (two monitors, a retry) get
 * the next free suffix. Save As writes the chosen path, whose replacement the dialog confirmed.
 */
export async function saveExportedBytes(args: {
  bytes: Uint8Array;
  fileName: string;
  destination: SaveDestination;
  io: SaveIo;
}): Promise<SaveResult> {
  const { bytes, fileName, destination, io } = args;
  if (destination === "saveAs") {
    const path = await io.chooseSavePath(fileName);
    if (!path) return { status: "cancelled" };
    await io.writeFile(path, bytes, { createNew: false });
    return { status: "saved", path };
  }
  for (let attempt = 1; attempt <= MAX_NAME_TRIES; attempt++) {
    const path = await io.getDownloadPath(suffixedFileName(fileName, attempt));
    try {
      await io.writeFile(path, bytes, { createNew: true });
      return { status: "saved", path };
    } catch (err) {
      if (!isFileExistsError(err)) throw err;
    }
  }
  throw new Error(`No free file name for ${fileName} in the Downloads folder`);
}

export interface QuickSessionDeps {
  getStage(): Konva.Stage | null;
  isBackgroundLoaded(): boolean;
  getAnnotations(): readonly Annotation[];
  getRegion(): QuickRegion;
  pixelRatio(): number;
  onClose(options?: CloseOptions): void;
  /** An ending that closes the session has begun (true), or failed and the editor stays (false). */
  onEnding?(ending: boolean): void;
  copyImage(image: ClipboardImage): Promise<void>;
  emit(event: string, payload: unknown): Promise<void>;
  alert(text: string): void;
  io: SaveIo;
  /** Told whenever the copying or saving flag changes. */
  onFlags(flags: { copying: boolean; saving: boolean }): void;
  exportLayered?: typeof exportLayeredImage;
  exportBackground?: typeof exportBackgroundOnly;
  now?: () => Date;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
}

const messageOf = (err: unknown) => (err === undefined || err === null ? "unknown error" : errorMessage(err) || "unknown error");

export class QuickSession {
  copying = false;
  saving = false;
  private lastKey: string | null = null;
  private timer: unknown = null;
  private syncRunning = false;
  private syncAgain = false;
  private closed = false;
  /** Every export runs after the one before it: each hides layers and would record the other's state. */
  private exports: Promise<unknown> = Promise.resolve();

  constructor(private readonly d: QuickSessionDeps) {}

  private flags(): void {
    this.d.onFlags({ copying: this.copying, saving: this.saving });
  }

  private ready(): Konva.Stage {
    const stage = this.d.getStage();
    if (!stage) throw new Error(CANVAS_NOT_READY);
    if (!this.d.isBackgroundLoaded()) throw new Error(BACKGROUND_NOT_READY);
    return stage;
  }

  private exclusive<T>(work: () => T | Promise<T>): Promise<T> {
    const run = this.exports.then(work, work);
    this.exports = run.catch(() => undefined);
    return run;
  }

  exportAnnotatedImage(): Promise<string> {
    return this.exclusive(() => {
      const stage = this.ready();
      const run = this.d.exportLayered ?? exportLayeredImage;
      return run(stage, this.d.pixelRatio(), this.d.getAnnotations().length > 0);
    });
  }

  exportHandoffImage(): Promise<string> {
    return this.exclusive(() => {
      const stage = this.ready();
      return (this.d.exportBackground ?? exportBackgroundOnly)(stage, this.d.pixelRatio());
    });
  }

  async handOff(options: CloseOptions = {}): Promise<void> {
    const data = await this.exportHandoffImage();
    const record = handoffRecord(data, this.d.getRegion(), this.d.getAnnotations(), this.d.pixelRatio(), options.stayInBackground === true);
    await this.d.emit(HANDOFF_EVENT, record);
  }

  async copyAndHandOff(): Promise<void> {
    if (this.copying) return;
    if (!this.d.isBackgroundLoaded()) {
      console.warn("Quick edit copy blocked until the screenshot background is ready.");
      return;
    }
    this.copying = true;
    this.flags();
    this.d.onEnding?.(true);
    try {
      const dataUrl = await this.exportAnnotatedImage();
      await this.d.copyImage({ dataUrl, pngBytes: dataUrlToBytes(dataUrl) });
      await this.handOff({ stayInBackground: true });
      this.d.onClose({ stayInBackground: true });
    } catch (err) {
      this.d.onEnding?.(false);
      console.error("Quick annotate copy failed:", err);
      this.d.alert(`Failed to copy screenshot: ${messageOf(err)}`);
    } finally {
      this.copying = false;
      this.flags();
    }
  }

  async saveImage(destination: SaveDestination = "downloads"): Promise<void> {
    if (this.saving) return;
    if (!this.d.isBackgroundLoaded()) {
      this.d.alert(STILL_LOADING_ALERT);
      return;
    }
    this.saving = true;
    this.flags();
    let written: string | null = null;
    try {
      const bytes = dataUrlToBytes(await this.exportAnnotatedImage());
      const fileName = timestampedFileName(SAVE_FILE_PREFIX, "png", this.d.now?.() ?? new Date());
      const result = await saveExportedBytes({ bytes, fileName, destination, io: this.d.io });
      if (result.status === "cancelled") return;
      written = result.path;
      this.d.onEnding?.(true);
      await this.handOff();
      this.d.onClose();
    } catch (err) {
      if (written !== null) this.d.onEnding?.(false);
      console.error("Quick annotate save or handoff failed:", err);
      const message = messageOf(err);
      this.d.alert(
        written !== null
          ? `Screenshot was saved to ${written}, but the app handoff failed: ${message}`
          : `Failed to save screenshot: ${message}`,
      );
    } finally {
      this.saving = false;
      this.flags();
    }
  }

  // ---- live copy: one export per burst of changes, never two at once

  /** Called whenever the live-sync key or the background's loaded state changes. */
  keyChanged(key: string, backgroundLoaded: boolean): void {
    if (this.closed) return;
    this.cancelTimer();
    const previous = this.lastKey;
    this.lastKey = key;
    if (!isClipboardSyncDue(previous, key, backgroundLoaded)) return;
    const set = this.d.setTimer ?? ((fn: () => void, ms: number) => setTimeout(fn, ms));
    this.timer = set(() => {
      this.timer = null;
      void this.syncClipboard();
    }, CLIPBOARD_SYNC_DELAY_MS);
  }

  async syncClipboard(): Promise<void> {
    if (this.closed) return;
    if (this.syncRunning) {
      this.syncAgain = true;
      return;
    }
    this.syncRunning = true;
    try {
      if (this.d.isBackgroundLoaded()) {
        const dataUrl = await this.exportAnnotatedImage();
        // dataUrlToBytes refuses an empty image, so nothing empty reaches the clipboard.
        await this.d.copyImage({ dataUrl, pngBytes: dataUrlToBytes(dataUrl) });
      }
    } catch (err) {
      console.error("Quick annotate live clipboard sync failed:", err);
    } finally {
      this.syncRunning = false;
    }
    if (this.syncAgain && !this.closed) {
      this.syncAgain = false;
      await this.syncClipboard();
    }
  }

  close(): void {
    this.closed = true;
    this.cancelTimer();
    this.syncRunning = false;
    this.syncAgain = false;
  }

  private cancelTimer(): void {
    if (this.timer === null) return;
    (this.d.clearTimer ?? ((h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>)))(this.timer);
    this.timer = null;
  }
}

// The capture flow of the main window without React: starts captures by mode, takes results in
// as screenshots, makes the first clipboard copy and the auto-save, and keeps the clipboard and
// the thumbnail in step with later edits. `useCaptureFlow` feeds it the workspace's values.
import type Konva from "konva";
import type { WorkspaceCaptureInputs } from "../editor/EditorWorkspace";
import type { Annotation } from "../model/annotation";
import { CLIPBOARD_SYNC_DELAY_MS, THUMBNAIL_SYNC_DELAY_MS, THUMBNAIL_THROTTLE_MS } from "../model/constants";
import { errorMessage, normalizeCaptureMode, placeImageLocalAnnotations, toImageBytes } from "../model/functions";
import type { CaptureSettings } from "../editor/export/captureSettings";
import { MONITOR_MODE_PHRASE } from "../hotkeys/hotkeyModel";
import type { CapturePlatformProfile } from "../store/platformProfile";
import type { ClipboardImage } from "../editor/export/clipboardChain";
import type { NewScreenshot, Screenshot } from "../model/screenshot";
import type { EventHandler } from "../shell";
import { annotationsFault, boundedCaptureResult } from "../library/bounds";
import { autoSaveCapture } from "./autoSave";

/** Same-mode requests closer together than this are one request (a held or bouncing key). */
export const CAPTURE_DEDUPE_MS = 600;
/**
 * Modes whose requests are never one another's repeat. Each fullscreen or monitor request takes a
 * picture: a launch or the tray asks for every one on purpose, and the hotkey service already
 * drops a held key's repeats. A selector's session tells a duplicate (overlays on screen) from the
 * next session (a hotkey pressed right after Escape or a Copy), so every request of theirs goes to it.
 */
const EVERY_REQUEST_MODES = new Set(["fullscreen", "monitor", "region", "scrolling"]);
/** A large capture's page copy waits this long so the editor shows the image first. */
export const DEFERRED_COPY_DELAY_MS = 1200;
/** Time for the main window to leave the screen and the window it covered to redraw. */
export const WINDOW_CAPTURE_SETTLE_MS = 160;

export interface CaptureRegion {
  x: number;
  y: number;
  width: number;
  height: number;
  windowId?: number | null;
}

/** What the editor's workspace hands the flow. */
export type CaptureFlowInputs = WorkspaceCaptureInputs;

export interface CaptureFlowDeps {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  subscribe(event: string, handler: EventHandler): { dispose: () => void; ready: Promise<boolean> };
  /** The page window, for page events. */
  target: Pick<Window, "addEventListener" | "removeEventListener">;
  watchWindowSelectorRequests(open: () => void): () => void;
  readCaptureSettings(): Promise<CaptureSettings>;
  copyImageToClipboard(image: ClipboardImage): Promise<void>;
  readFile(path: string): Promise<Uint8Array>;
  /** The PNG a result names by `bytesUrl` (the shell's scheme, a raw body). */
  fetchCaptureBytes(url: string): Promise<Uint8Array>;
  /** `write_image_to_clipboard` with the bytes as a raw body. */
  writeImageToClipboard(bytes: Uint8Array): Promise<void>;
  /** Hands the bytes to the native side as a raw body; answers the URL a command names them by. */
  parkBytes(bytes: Uint8Array): Promise<string>;
  /**
   * The library file a result names, when it is the one the native writer made for this capture
   * and no record holds that id yet; each id is granted once.
   */
  claimLibraryFile(id: unknown, path: unknown): Promise<LibraryFile | null>;
  report(event: "capture_failed"): void;
  alert(text: string): void;
  bringToFront(): Promise<void>;
  hideMainWindow(): Promise<void>;
  isMainWindowVisible(): Promise<boolean>;
  exportCaptureSurface(stage: Konva.Stage): string;
  exportThumbnail(stage: Konva.Stage): string;
  nextFrame(): Promise<void>;
  now(): number;
  perfNow(): number;
  newId(): string;
  objectUrl(bytes: Uint8Array): string;
  assetUrl(path: string): string;
  timeText(ms: number): string;
  userAgent(): string;
  profile: CapturePlatformProfile;
  sleep(ms: number): Promise<void>;
}

export { autoSaveFileStem, autoSaveQuality } from "./autoSave";

type Timer = ReturnType<typeof setTimeout>;

interface CaptureResultLike {
  data?: unknown;
  bytesUrl?: unknown;
  path?: unknown;
  width?: unknown;
  height?: unknown;
  pages?: unknown;
  annotations?: unknown;
  annotationCoordinateSpace?: unknown;
  skipInitialClipboardCopy?: unknown;
  suppressMainWindowRestore?: unknown;
  libraryId?: unknown;
  libraryPath?: unknown;
}

export interface LibraryFile {
  id: string;
  path: string;
}

// Results whose library file has been granted, with that file; only these are taken as in the library.
const granted = new WeakMap<object, LibraryFile>();

/** The library file granted to this very result object, if any. */
export function libraryFileOf(r: object): LibraryFile | null {
  return granted.get(r) ?? null;
}

export function withFile<T extends object>(r: T, file: LibraryFile | null): T {
  if (file) granted.set(r, file);
  return r;
}

const ms1 = (v: number) => `${v.toFixed(1)}ms`;

export class CaptureFlow {
  inputs!: CaptureFlowInputs;
  private lastAccepted = new Map<string, number>();
  private recopyTimer: Timer | null = null;
  private thumbTimer: Timer | null = null;
  private initialThumbTimer: Timer | null = null;
  private deferredCopyTimer: Timer | null = null;
  private recopyRunning = false;
  private recopyAgain = false;
  private recopySeenId: string | null | undefined = undefined;
  private thumbRunning = false;
  private thumbAgain = false;
  private thumbSeenId: string | null | undefined = undefined;
  private lastInteractionThumb = -Infinity;
  // Whether the main window was off the screen when a window hotkey opened the selector.
  private selectorFoundHidden: Promise<boolean> | null = null;

  constructor(
    private readonly deps: CaptureFlowDeps,
    private readonly setShowWindowSelector: (open: boolean) => void,
  ) {}

  private log(source: string, message: string): void {
    console.info(`[capture/${source}] ${message}`);
  }

  private restoreWindow(): void {
    try {
      this.deps.bringToFront().catch((err) => console.warn("Failed to restore main window after capture:", err));
    } catch (err) {
      console.warn("Failed to restore main window after capture:", err);
    }
  }

  // ---- starting captures

  handleCapture = (): void => {
    this.runMode(this.inputs.captureMode);
  };

  private runMode(mode: string): void {
    switch (mode) {
      case "fullscreen":
      case "monitor":
        void this.captureScreen(mode);
        break;
      case "region":
        this.startSelection("start_region_selection", "Failed to start region selection:", "Failed to open region selector: ");
        break;
      case "scrolling":
        this.startSelection("start_scrolling_selection", "Failed to start scrolling selection:", "Failed to open scrolling selector: ");
        break;
      case "window":
        this.setShowWindowSelector(true);
        break;
    }
  }

  private startSelection(command: string, logText: string, alertText: string): void {
    this.deps.invoke(command).catch((err) => {
      this.deps.report("capture_failed");
      console.error(logText, err);
      this.deps.alert(alertText + errorMessage(err));
    });
  }

  private async captureScreen(mode: "fullscreen" | "monitor"): Promise<void> {
    try {
      const settings = await this.deps.readCaptureSettings();
      if (settings.captureDelay > 0) await this.deps.sleep(settings.captureDelay * 1000);
    } catch (err) {
      console.warn("Failed to apply capture delay:", err);
    }
    this.log(mode, "invoke_start");
    const t0 = this.deps.perfNow();
    let result: CaptureResultLike;
    try {
      result = (await this.deps.invoke("capture_screen", { mode, copyToCb: true, restoreWindow: true })) as CaptureResultLike;
    } catch (err) {
      this.deps.report("capture_failed");
      console.error(`${mode} capture failed:`, err);
      const what = mode === "fullscreen" ? "all screens" : MONITOR_MODE_PHRASE;
      this.deps.alert(`Failed to capture ${what}: ${errorMessage(err)}`);
      return;
    }
    this.log(mode, `backend_roundtrip=${ms1(this.deps.perfNow() - t0)} size=${result?.width}x${result?.height}`);
    this.takeInCaptureResult(result, mode);
  }

  handleWindowSelect = (windowId: number): void => {
    this.selectorFoundHidden = null;
    // The main window and its selector may cover the chosen window: take them off the screen and
    // let the window beneath redraw, or the capture shows our own window.
    const hidden = this.deps
      .hideMainWindow()
      .then(() => this.deps.sleep(WINDOW_CAPTURE_SETTLE_MS))
      .catch((err) => console.warn("Failed to hide main window before window capture:", err));
    hidden
      .then(() => this.deps.invoke("capture_window", { windowId }))
      .then(
        (result) => this.takeInCaptureResult(result as CaptureResultLike, "window"),
        (err) => {
          this.deps.report("capture_failed");
          console.error("Window capture failed:", err);
          this.deps.bringToFront().catch(() => {});
          this.deps.alert(`Window capture failed: ${errorMessage(err)}`);
        },
      );
  };

  handleRegionSelect = (region: CaptureRegion): void => {
    const asWindow = this.deps.profile.shouldUseWindowCaptureForRegion(region.windowId ?? null);
    const call = asWindow
      ? this.deps.invoke("capture_window", { windowId: region.windowId })
      : this.deps.invoke("capture_region", { x: region.x, y: region.y, width: region.width, height: region.height, copyToCb: true });
    call.then(
      (result) => this.takeInCaptureResult(result as CaptureResultLike, asWindow ? "region-window" : "region"),
      (err) => {
        this.deps.report("capture_failed");
        console.error("Region capture failed:", err);
        this.deps.alert(`Region capture failed: ${errorMessage(err)}`);
      },
    );
  };

  /** A hotkey request or the launch mode; same-mode repeats within the dedupe window are dropped. */
  requestMode(mode: unknown): void {
    if (typeof mode !== "string") return;
    const now = this.deps.now();
    const last = this.lastAccepted.get(mode);
    if (!EVERY_REQUEST_MODES.has(mode) && last !== undefined && now - last < CAPTURE_DEDUPE_MS) {
      this.log(mode, `repeat request ignored (${now - last}ms after the last)`);
      return;
    }
    this.lastAccepted.set(mode, now);
    this.inputs.setCaptureMode(mode);
    if (mode === "window") {
      this.openWindowSelector();
      return;
    }
    this.runMode(mode);
  }

  private openSelectorFromPage = (): void => {
    this.openWindowSelector();
  };

  // The selector brings the main window forward once it has taken the previews, which our own
  // window must not cover.
  private openWindowSelector(): void {
    this.selectorFoundHidden = this.deps.isMainWindowVisible().then(
      (visible) => !visible,
      () => false,
    );
    this.setShowWindowSelector(true);
  }

  /** The selector closed without a choice: the main window goes back to where the hotkey found it. */
  cancelWindowSelector = (): void => {
    this.setShowWindowSelector(false);
    const foundHidden = this.selectorFoundHidden;
    this.selectorFoundHidden = null;
    void foundHidden?.then((hidden) => {
      if (hidden) return this.deps.hideMainWindow().catch((err) => console.warn("Failed to hide main window after the selector:", err));
    });
  };

  // ---- intake

  private buildRecord(result: CaptureResultLike, source: string, width: number, height: number): NewScreenshot {
    const now = this.deps.now();
    const record: NewScreenshot = {
      id: libraryFileOf(result)?.id ?? this.deps.newId(),
      name: `Screenshot ${this.deps.timeText(now)}`,
      dataUrl: "",
      timestamp: now,
      width,
      height,
      capturePlatform: this.deps.profile.platform,
      annotations: placeImageLocalAnnotations(
        Array.isArray(result.annotations) ? (result.annotations as Annotation[]) : undefined,
        typeof result.annotationCoordinateSpace === "string" ? result.annotationCoordinateSpace : undefined,
        width,
        height,
        this.inputs.dimensions,
      ),
    };
    const mode = normalizeCaptureMode(source);
    if (mode) record.captureMode = mode;
    if (Array.isArray(result.pages)) record.pages = result.pages as NewScreenshot["pages"];
    return record;
  }

  takeInCaptureResult(result: CaptureResultLike | null | undefined, source: string): void {
    const r = (result ?? {}) as CaptureResultLike;
    const width = typeof r.width === "number" ? r.width : 0;
    const height = typeof r.height === "number" ? r.height : 0;
    if (!width || !height) {
      console.error("Capture returned invalid dimensions:", result);
      this.deps.alert("Capture failed: invalid image dimensions.");
      return;
    }
    const bounded = boundedCaptureResult(r as Record<string, unknown>);
    if (!bounded) {
      console.error("Capture returned invalid dimensions:", width, height);
      this.deps.alert("Capture failed: invalid image dimensions.");
      return;
    }
    if (bounded !== r) {
      this.takeInCaptureResult(withFile(bounded as CaptureResultLike, libraryFileOf(r)), source);
      return;
    }
    if ((r.libraryId !== undefined || r.libraryPath !== undefined) && !granted.has(r)) {
      const { libraryId, libraryPath, ...rest } = r;
      this.deps.claimLibraryFile(libraryId, libraryPath).then(
        (file) => this.takeInCaptureResult(withFile(rest, file), source),
        (err) => {
          console.warn("Capture's library file could not be checked:", err);
          this.takeInCaptureResult(rest, source);
        },
      );
      return;
    }
    const skip = r.skipInitialClipboardCopy === true;
    const suppress = r.suppressMainWindowRestore === true;
    const t0 = this.deps.perfNow();

    if (typeof r.path === "string" && r.path !== "") {
      if (!suppress) this.restoreWindow();
      const record = this.buildRecord(r, source, width, height);
      record.dataUrl = this.deps.assetUrl(r.path);
      record.originalFilePath = r.path;
      this.log(source, `frontend file_preview size=${width}x${height} preview_ready=${ms1(this.deps.perfNow() - t0)}`);
      this.finishIntake(record, source, null, skip);
      return;
    }
    if ((r.data === undefined || r.data === null) && typeof r.bytesUrl === "string") {
      const { bytesUrl, ...rest } = r;
      this.deps.fetchCaptureBytes(bytesUrl as string).then(
        (data) => this.takeInCaptureResult(withFile({ ...rest, data }, libraryFileOf(r)), source),
        (err) => {
          console.error("Capture bytes could not be fetched:", err);
          // The library's copy is as good: the editor reads it from there.
          const file = libraryFileOf(r);
          this.takeInCaptureResult(file ? withFile({ ...rest, path: file.path }, file) : rest, source);
        },
      );
      return;
    }
    if (r.data === undefined || r.data === null) {
      console.error("Capture returned no image payload:", result);
      this.deps.alert("Capture failed: missing image data.");
      return;
    }
    const bytes = toImageBytes(r.data);
    const tBytes = this.deps.perfNow();
    if (!bytes || bytes.length === 0) {
      console.error("Capture returned invalid/empty bytes:", result);
      this.deps.alert("Capture failed: received empty image data.");
      return;
    }
    const url = this.deps.objectUrl(bytes);
    const tBlob = this.deps.perfNow();
    if (!suppress) this.restoreWindow();
    const record = this.buildRecord(r, source, width, height);
    record.dataUrl = url;
    // Already in the library: the record points at that file and holds no second copy.
    const file = libraryFileOf(r);
    if (file) record.originalFilePath = file.path;
    else record.originalBytes = bytes;
    this.log(
      source,
      `frontend bytes=${bytes.length} size=${width}x${height} decode_bytes=${ms1(tBytes - t0)} blob=${ms1(tBlob - tBytes)} preview_ready=${ms1(this.deps.perfNow() - t0)}`,
    );

    if (!skip && this.deps.profile.shouldDeferImmediateClipboardCopy(record, source, bytes.length)) {
      this.cancelDeferredCopy();
      this.log(source, "clipboard_deferred");
      void this.autoSaveCapture(record, bytes);
      this.deferredCopyTimer = setTimeout(() => {
        this.deferredCopyTimer = null;
        void this.firstCopy(record, source, bytes);
      }, DEFERRED_COPY_DELAY_MS);
      this.inputs.addScreenshot(record);
      return;
    }
    this.finishIntake(record, source, bytes, skip);
  }

  private cancelDeferredCopy(): void {
    if (this.deferredCopyTimer !== null) clearTimeout(this.deferredCopyTimer);
    this.deferredCopyTimer = null;
  }

  private finishIntake(record: NewScreenshot, source: string, bytes: Uint8Array | null, skip: boolean): void {
    void this.autoSaveCapture(record, bytes);
    if (skip) {
      this.log(source, "clipboard_preserved");
      this.inputs.addScreenshot(record);
      return;
    }
    const delay = this.deps.profile.getInitialClipboardDelayMs(record);
    if (delay !== undefined) {
      this.cancelDeferredCopy();
      this.log(source, "clipboard_deferred");
      this.deferredCopyTimer = setTimeout(() => {
        this.deferredCopyTimer = null;
        void this.firstCopy(record, source, bytes);
      }, delay);
      this.inputs.addScreenshot(record);
      return;
    }
    void this.firstCopy(record, source, bytes);
    this.inputs.addScreenshot(record);
  }

  private screenshotEvent(detail: unknown): void {
    const d = detail as Partial<Screenshot> | null | undefined;
    if (!d || !d.dataUrl || !d.width || !d.height) {
      console.warn("Invalid screenshot-captured payload:", detail);
      return;
    }
    const fault = annotationsFault(d.annotations);
    if (fault) {
      console.warn(`Invalid screenshot-captured payload (${fault})`);
      return;
    }
    const source = typeof d.captureMode === "string" ? d.captureMode : "capture";
    const bytes = d.originalBytes !== undefined ? toImageBytes(d.originalBytes) : null;
    this.restoreWindow();
    this.finishIntake(d as NewScreenshot, source, bytes && bytes.length > 0 ? bytes : null, false);
  }

  private async firstCopy(record: NewScreenshot, source: string, bytes: Uint8Array | null): Promise<void> {
    const t0 = this.deps.perfNow();
    try {
      await this.copyCaptureToClipboard(record.dataUrl, bytes, record.originalFilePath ?? null);
    } catch (err) {
      console.error("Auto clipboard copy failed:", err);
    }
    this.log(source, `clipboard=${ms1(this.deps.perfNow() - t0)}`);
  }

  async copyCaptureToClipboard(dataUrl: string, bytes: Uint8Array | null, path: string | null): Promise<void> {
    if (/linux/i.test(this.deps.userAgent()) && (bytes || path)) {
      try {
        const data = bytes ?? (await this.deps.readFile(path!));
        await this.deps.writeImageToClipboard(data);
        console.info("[clipboard/linux] Backend clipboard copy triggered successfully");
        return;
      } catch (err) {
        console.warn("[clipboard/linux] Backend clipboard copy fallback failed, using frontend:", err);
      }
    }
    await this.deps.copyImageToClipboard({
      dataUrl,
      pngBytes: bytes ?? toImageBytes(dataUrl),
      sourceFilePath: path,
    });
  }

  private autoSaveCapture(record: NewScreenshot, bytes: Uint8Array | null): Promise<void> {
    return autoSaveCapture(this.deps, record, bytes);
  }

  // ---- listeners while the workspace is the view

  listen(): () => void {
    const subs = [
      this.deps.subscribe("shortcut-triggered", (e) => this.requestMode(e.payload)),
      this.deps.subscribe("native-screenshot-captured", (e) => this.takeInCaptureResult(e.payload as CaptureResultLike, "native-selector")),
    ];
    const onScreenshot = (e: Event) => this.screenshotEvent((e as CustomEvent).detail);
    this.deps.target.addEventListener("screenshot-captured", onScreenshot);
    const stopWatching = this.deps.watchWindowSelectorRequests(this.openSelectorFromPage);
    let active = true;
    Promise.all(subs.map((s) => s.ready)).then((ok) => {
      if (!active || !ok.every(Boolean)) return;
      this.deps.invoke("take_initial_capture_mode").then(
        (mode) => {
          if (active && typeof mode === "string" && mode !== "") this.requestMode(mode);
        },
        (err) => console.warn("Failed to take initial capture mode:", err),
      );
    });
    return () => {
      active = false;
      for (const s of subs) s.dispose();
      this.deps.target.removeEventListener("screenshot-captured", onScreenshot);
      stopWatching();
    };
  }

  // ---- keeping clipboard and thumbnail in step with edits

  /** Run on every new annotation list, active id or lock function. */
  annotationsChanged(): void {
    const id = this.inputs.activeScreenshot?.id ?? null;
    const locked = this.inputs.isInteractionLocked();

    if (this.recopyTimer !== null) clearTimeout(this.recopyTimer);
    this.recopyTimer = null;
    if (id === null || locked || id !== this.recopySeenId) {
      this.recopySeenId = id;
    } else {
      this.recopyTimer = setTimeout(() => {
        this.recopyTimer = null;
        if (!this.inputs.isInteractionLocked()) void this.runRecopy();
      }, CLIPBOARD_SYNC_DELAY_MS);
    }

    if (this.thumbTimer !== null) clearTimeout(this.thumbTimer);
    this.thumbTimer = null;
    if (id === null || locked || id !== this.thumbSeenId) {
      this.thumbSeenId = id;
    } else {
      this.thumbTimer = setTimeout(() => {
        this.thumbTimer = null;
        if (!this.inputs.isInteractionLocked()) void this.runThumbnail();
      }, THUMBNAIL_SYNC_DELAY_MS);
    }
  }

  /** Run when the active id, its mode or thumbnail, or the loaded image change. */
  thumbnailInputsChanged(): void {
    if (this.initialThumbTimer !== null) clearTimeout(this.initialThumbTimer);
    this.initialThumbTimer = null;
    const s = this.inputs.activeScreenshot;
    if (!s || !this.inputs.image || s.thumbnailDataUrl || s.thumbnailFile) return;
    this.initialThumbTimer = setTimeout(() => {
      this.initialThumbTimer = null;
      void this.runThumbnail();
    }, this.deps.profile.getThumbnailDelayMs(s));
  }

  handleAnnotationInteraction = (): void => {
    if (!this.inputs.activeScreenshot || this.inputs.isInteractionLocked()) return;
    const now = this.deps.now();
    if (now - this.lastInteractionThumb < THUMBNAIL_THROTTLE_MS) return;
    this.lastInteractionThumb = now;
    void this.runThumbnail();
  };

  private async runRecopy(): Promise<void> {
    if (this.recopyRunning) {
      this.recopyAgain = true;
      return;
    }
    this.recopyRunning = true;
    try {
      do {
        this.recopyAgain = false;
        const stage = this.inputs.stageRef.current as Konva.Stage | null;
        if (!this.inputs.activeScreenshot || !stage) break;
        await this.deps.nextFrame();
        try {
          const url = this.deps.exportCaptureSurface(stage);
          await this.copyCaptureToClipboard(url, null, null);
        } catch (err) {
          console.error("Auto clipboard sync after edit failed:", err);
        }
      } while (this.recopyAgain && this.recopyRunning);
    } finally {
      this.recopyRunning = false;
    }
  }

  private async runThumbnail(): Promise<void> {
    if (this.thumbRunning) {
      this.thumbAgain = true;
      return;
    }
    this.thumbRunning = true;
    try {
      do {
        this.thumbAgain = false;
        const s = this.inputs.activeScreenshot;
        const stage = this.inputs.stageRef.current as Konva.Stage | null;
        if (this.inputs.isInteractionLocked() || !s || !stage || !this.inputs.image || !(s.width > 0) || !(s.height > 0)) break;
        await this.deps.nextFrame();
        // The stage now shows another screenshot: its picture must not go under this id.
        if (this.inputs.activeScreenshot?.id !== s.id) break;
        try {
          const url = this.deps.exportThumbnail(stage);
          this.inputs.updateScreenshotThumbnail(s.id, url);
        } catch (err) {
          console.error("Live thumbnail sync failed:", err);
        }
      } while (this.thumbAgain && this.thumbRunning);
    } finally {
      this.thumbRunning = false;
    }
  }

  /** Cancels every timer, the pending deferred copy included. */
  dispose(): void {
    for (const t of [this.recopyTimer, this.thumbTimer, this.initialThumbTimer, this.deferredCopyTimer]) {
      if (t !== null) clearTimeout(t);
    }
    this.recopyTimer = this.thumbTimer = this.initialThumbTimer = this.deferredCopyTimer = null;
    this.recopyRunning = this.recopyAgain = this.thumbRunning = this.thumbAgain = false;
  }
}

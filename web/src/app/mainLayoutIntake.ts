// How the main layout takes in captures while the workspace is not the view.
import { cloneAnnotations, normalizeCaptureMode, toImageBytes } from "../model/functions";
import { libraryFileOf, withFile, type LibraryFile } from "../capture/captureFlow";
import type { Annotation } from "../model/annotation";
import type { NewScreenshot, Screenshot } from "../model/screenshot";
import { annotationsFault, boundedCaptureResult } from "../library/bounds";

export type MainView = "workspace" | "library" | "settings";

export interface IntakeDeps {
  addScreenshot: (s: NewScreenshot) => void;
  /** Switches to the workspace and brings the window to the front. */
  showWorkspace: () => void;
  assetUrl: (path: string) => string;
  objectUrl: (bytes: Uint8Array) => string;
  newId: () => string;
  now: () => number;
  timeOfDay: (ms: number) => string;
  /** The platform the records are made on ("linux"). */
  platform: string;
  /** Auto-save by the settings, as in the workspace (not waited for). */
  autoSave: (record: NewScreenshot, bytes: Uint8Array | null) => void;
  /** A card-sized picture of the record's image, for a record the workspace may never draw. */
  thumbnail: (record: NewScreenshot, bytes: Uint8Array | null) => Promise<string | null>;
  updateThumbnail: (id: string, dataUrl: string) => void;
  /** The library file a result names, granted once when the native writer issued it for this capture. */
  claimLibraryFile: (id: unknown, path: unknown) => Promise<LibraryFile | null>;
}

function positive(v: unknown): boolean {
  return typeof v === "number" && v > 0;
}

function baseRecord(deps: IntakeDeps, r: Record<string, unknown>, source: string) {
  const timestamp = deps.now();
  return {
    // The native writer's library file already carries this capture under its id.
    id: libraryFileOf(r)?.id ?? deps.newId(),
    name: `Screenshot ${deps.timeOfDay(timestamp)}`,
    timestamp,
    width: r.width as number,
    height: r.height as number,
    captureMode: normalizeCaptureMode(source),
    capturePlatform: deps.platform,
    pages: Array.isArray(r.pages) ? (r.pages as NewScreenshot["pages"]) : undefined,
  };
}

function addAndFollowUp(record: NewScreenshot, bytes: Uint8Array | null, deps: IntakeDeps): void {
  deps.autoSave(record, bytes);
  deps.addScreenshot(record);
  deps.thumbnail(record, bytes).then(
    (url) => {
      if (url) deps.updateThumbnail(record.id, url);
    },
    (err) => console.warn("Thumbnail of a capture outside workspace failed:", err),
  );
}

/**
 * A capture result outside the workspace: adds a screenshot (no annotations) and,
 * unless it asks to stay in the background, shows the workspace. False when dropped.
 */
export function intakeCaptureResult(result: unknown, source: string, deps: IntakeDeps): boolean {
  const r = (result && typeof result === "object" ? result : {}) as Record<string, unknown>;
  const bounded = boundedCaptureResult(r);
  if (!positive(r.width) || !positive(r.height) || !bounded) {
    console.warn(`Capture result was invalid while ${source} completed outside workspace:`, r.width, r.height);
    return false;
  }
  if (bounded !== r) return intakeCaptureResult(withFile(bounded, libraryFileOf(r)), source, deps);
  // A library id or path counts only once the library has granted it to this capture.
  if ((r.libraryId !== undefined || r.libraryPath !== undefined) && !libraryFileOf(r)) {
    const { libraryId, libraryPath, ...rest } = r;
    deps.claimLibraryFile(libraryId, libraryPath).then(
      (file) => intakeCaptureResult(withFile(rest, file), source, deps),
      (err) => {
        console.warn("Capture's library file could not be checked:", err);
        intakeCaptureResult(rest, source, deps);
      },
    );
    return true;
  }
  let record: NewScreenshot;
  let bytes: Uint8Array | null = null;
  if (typeof r.path === "string" && r.path !== "") {
    record = { ...baseRecord(deps, r, source), dataUrl: deps.assetUrl(r.path), originalFilePath: r.path };
  } else if (r.data === undefined || r.data === null) {
    console.warn(`Capture result was missing image data while ${source} completed outside workspace:`, result);
    return false;
  } else {
    bytes = toImageBytes(r.data);
    if (!bytes || bytes.length === 0) {
      console.warn(`Capture result was invalid while ${source} completed outside workspace:`, result);
      return false;
    }
    record = { ...baseRecord(deps, r, source), dataUrl: deps.objectUrl(bytes) };
    // Already in the library: the record points at that file and holds no second copy.
    const file = libraryFileOf(r);
    if (file) record.originalFilePath = file.path;
    else record.originalBytes = bytes;
  }
  if (record.pages === undefined) delete record.pages;
  if (record.captureMode === undefined) delete record.captureMode;
  // A quick-annotate hand-off's marks are image-local: their image origin is the corner (0, 0),
  // and the editor moves them with the image wherever it is placed.
  if (r.annotationCoordinateSpace === "image-local" && Array.isArray(r.annotations)) {
    const marks = cloneAnnotations(r.annotations as Annotation[]);
    if (marks) record.annotations = marks.map((a) => ({ ...a, imageOriginX: 0, imageOriginY: 0 }));
  }
  addAndFollowUp(record, bytes, deps);
  if (r.suppressMainWindowRestore !== true) deps.showWorkspace();
  return true;
}

/** The page event "screenshot-captured" outside the workspace: its record is added unchanged. */
export function intakeScreenshotEvent(detail: unknown, deps: IntakeDeps): boolean {
  const d = detail as Partial<Screenshot> | null | undefined;
  const fault = d && typeof d === "object" ? annotationsFault(d.annotations) : null;
  if (fault) {
    console.warn(`Invalid screenshot-captured payload outside workspace (${fault})`);
    return false;
  }
  if (!d || typeof d !== "object" || !d.dataUrl || !positive(d.width) || !positive(d.height)) {
    console.warn("Invalid screenshot-captured payload outside workspace:", detail);
    return false;
  }
  const bytes = d.originalBytes !== undefined ? toImageBytes(d.originalBytes) : null;
  addAndFollowUp(d as NewScreenshot, bytes && bytes.length > 0 ? bytes : null, deps);
  deps.showWorkspace();
  return true;
}

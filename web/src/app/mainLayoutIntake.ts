// How the main layout takes in captures while the workspace is not the view.
import { cloneAnnotations, toImageBytes } from "../editor/model/functions";
import type { Annotation } from "../editor/model/annotation";
import type { NewScreenshot, Screenshot } from "../store/types";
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
}

function positive(v: unknown): boolean {
  return typeof v === "number" && v > 0;
}

function baseRecord(deps: IntakeDeps, r: Record<string, unknown>) {
  const timestamp = deps.now();
  return {
    id: deps.newId(),
    name: `Screenshot ${deps.timeOfDay(timestamp)}`,
    timestamp,
    width: r.width as number,
    height: r.height as number,
    pages: Array.isArray(r.pages) ? (r.pages as NewScreenshot["pages"]) : undefined,
  };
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
  if (bounded !== r) return intakeCaptureResult(bounded, source, deps);
  let record: NewScreenshot;
  if (typeof r.path === "string" && r.path !== "") {
    record = { ...baseRecord(deps, r), dataUrl: deps.assetUrl(r.path), originalFilePath: r.path };
  } else if (r.data === undefined || r.data === null) {
    console.warn(`Capture result was missing image data while ${source} completed outside workspace:`, result);
    return false;
  } else {
    const bytes = toImageBytes(r.data);
    if (!bytes || bytes.length === 0) {
      console.warn(`Capture result was invalid while ${source} completed outside workspace:`, result);
      return false;
    }
    record = { ...baseRecord(deps, r), dataUrl: deps.objectUrl(bytes), originalBytes: bytes };
  }
  if (record.pages === undefined) delete record.pages;
  // A quick-annotate hand-off's marks are image-local: their image origin is the corner (0, 0),
  // and the editor moves them with the image wherever it is placed.
  if (r.annotationCoordinateSpace === "image-local" && Array.isArray(r.annotations)) {
    const marks = cloneAnnotations(r.annotations as Annotation[]);
    if (marks) record.annotations = marks.map((a) => ({ ...a, imageOriginX: 0, imageOriginY: 0 }));
  }
  deps.addScreenshot(record);
  if (r.suppressMainWindowRestore !== true) deps.showWorkspace();
  return true;
}

/** The page event "screenshot-captured" outside the workspace: its record is added unchanged. */
export function intakeScreenshotEvent(detail: unknown, deps: Pick<IntakeDeps, "addScreenshot" | "showWorkspace">): boolean {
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
  deps.addScreenshot(d as NewScreenshot);
  deps.showWorkspace();
  return true;
}

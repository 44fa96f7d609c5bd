// The toolbar's output actions, with their collaborators passed in so they can be tested alone.
import type Konva from "konva";
import type { Annotation } from "../../model";
import { errorMessage } from "../../model";

export interface ScreenshotForActions {
  id: string;
  name: string;
  dataUrl?: string;
  originalBytes?: Uint8Array | number[];
  originalFilePath?: string;
  annotations: Annotation[];
  [key: string]: unknown;
}

export interface ActionDeps {
  alert: (message: string) => void;
  copyImageToClipboard: (record: {
    dataUrl: string;
    pngBytes?: Uint8Array | number[];
    sourceFilePath?: string;
  }) => Promise<void>;
  exportCaptureSurface: (stage: Konva.Stage) => string;
  saveImageAs: (stage: Konva.Stage, screenshot: ScreenshotForActions) => Promise<boolean>;
  downloadImage: (stage: Konva.Stage, name: string, screenshot: ScreenshotForActions) => Promise<boolean>;
  /** The warning-kind question dialog; true only for the confirming answer. */
  confirm: (title: string, message: string) => Promise<boolean>;
  deleteScreenshot: (id: string) => void;
}

const hasBytes = (b: Uint8Array | number[] | undefined) => !!b && b.length > 0;

/** The screenshot as save and download get it: its annotations are the editor's current list. */
export function withCurrentAnnotations(s: ScreenshotForActions, annotations: Annotation[]): ScreenshotForActions {
  return { ...s, annotations };
}

export async function copyScreenshot(
  deps: ActionDeps,
  screenshot: ScreenshotForActions | null | undefined,
  annotations: Annotation[],
  stage: Konva.Stage | null | undefined,
): Promise<void> {
  if (!screenshot) return;
  const annotated = annotations.length > 0;
  if (!stage) {
    if (annotated || !(screenshot.dataUrl || hasBytes(screenshot.originalBytes) || screenshot.originalFilePath)) {
      deps.alert("No screenshot to copy");
      return;
    }
  }
  try {
    let image: string | undefined;
    if (annotated) image = deps.exportCaptureSurface(stage as Konva.Stage);
    else image = screenshot.dataUrl || (stage ? deps.exportCaptureSurface(stage) : undefined);
    if (!image) throw new Error("Screenshot image is not ready yet.");
    await deps.copyImageToClipboard(
      annotated
        ? { dataUrl: image }
        : { dataUrl: image, pngBytes: screenshot.originalBytes, sourceFilePath: screenshot.originalFilePath },
    );
    console.log("Screenshot copied to clipboard");
  } catch (error) {
    console.error("Copy failed:", error);
    deps.alert(`Failed to copy screenshot: ${errorMessage(error)}`);
  }
}

export async function saveScreenshot(
  deps: ActionDeps,
  screenshot: ScreenshotForActions,
  stage: Konva.Stage | null | undefined,
): Promise<void> {
  if (!stage) {
    deps.alert("No screenshot to save");
    return;
  }
  try {
    // Only a true answer is a written file; anything else (a cancelled dialog) says nothing.
    if ((await deps.saveImageAs(stage, screenshot)) === true) console.log("Screenshot saved successfully");
  } catch (error) {
    deps.alert(`Failed to save screenshot: ${errorMessage(error)}`);
  }
}

export async function downloadScreenshot(
  deps: ActionDeps,
  screenshot: ScreenshotForActions,
  stage: Konva.Stage | null | undefined,
): Promise<void> {
  if (!stage) {
    deps.alert("No screenshot to download");
    return;
  }
  try {
    if ((await deps.downloadImage(stage, screenshot.name, screenshot)) === true) console.log("Screenshot downloaded");
  } catch (error) {
    deps.alert(`Failed to download screenshot: ${errorMessage(error)}`);
  }
}

export async function deleteWithConfirm(deps: ActionDeps, screenshot: ScreenshotForActions | null | undefined) {
  if (!screenshot) return;
  let confirmed = false;
  try {
    confirmed = await deps.confirm("Confirm Delete", `Delete screenshot "${screenshot.name}"?`);
  } catch (error) {
    console.error("Delete confirmation failed:", error);
    return;
  }
  if (confirmed) deps.deleteScreenshot(screenshot.id);
}

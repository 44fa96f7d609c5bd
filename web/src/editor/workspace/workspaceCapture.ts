// What the workspace asks of the capture flow the app hands it.
import type { ReactNode } from "react";
import type Konva from "konva";
import type { Annotation, Viewport } from "../../model";
import type { NewScreenshot, Screenshot } from "../../model/screenshot";

export interface WorkspaceCaptureInputs {
  isActiveView: boolean;
  stageRef: { current: Konva.Stage | null | unknown };
  image: unknown;
  dimensions: Viewport;
  activeScreenshot: Screenshot | null | undefined;
  annotations: readonly Annotation[];
  captureMode: string;
  isInteractionLocked: () => boolean;
  addScreenshot: (s: NewScreenshot) => void;
  updateScreenshotThumbnail: (id: string, url: string) => void;
  setCaptureMode: (mode: string) => void;
}

export interface WorkspaceCapture {
  handleCapture: () => void;
  handleAnnotationInteraction: () => void;
  /** Drawn over the workspace: the window selector and the region and scrolling bridges. */
  view: ReactNode;
}

/** A hook, called on every render of the workspace. */
export type UseWorkspaceCapture = (inputs: WorkspaceCaptureInputs) => WorkspaceCapture;

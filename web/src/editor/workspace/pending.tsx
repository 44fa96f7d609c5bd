// Stand-ins for neighbours that are not in the tree yet (capture flow, window selector, the
// overlay and scrolling bridges). They keep the workspace's wiring complete; replace each export
// in wiring.ts with the real one when it lands.
import type { RefObject } from "react";

export interface CaptureFlowOptions {
  isActiveView: boolean;
  stageRef: RefObject<unknown>;
  image: unknown;
  dimensions: { width: number; height: number };
  activeScreenshot: unknown;
  annotations: unknown[];
  captureMode: string;
  isInteractionLocked: () => boolean;
  addScreenshot: (s: never) => void;
  updateScreenshotThumbnail: (id: string, url: string) => void;
  setCaptureMode: (m: string) => void;
}

export function useCaptureFlow(_o: CaptureFlowOptions) {
  return {
    showWindowSelector: false,
    setShowWindowSelector: (_v: boolean) => {},
    handleCapture: () => {},
    handleWindowSelect: (_id: number) => {},
    handleRegionSelect: (_r: unknown) => {},
    handleAnnotationInteraction: () => {},
  };
}

export function WindowSelector(_p: { isOpen: boolean; onClose: () => void; onSelect: (id: number) => void }) {
  return null;
}

export function RegionSelectionBridge(_p: { onSelect: (r: unknown) => void }) {
  return null;
}

export function ScrollCaptureBridge(_p: { onClose: () => void }) {
  return null;
}

import { useEffect, useRef, useState } from "react";
import type Konva from "konva";
import { bringToFront, convertFileSrc, getCurrentWindow, invoke, subscribe } from "../shell";
import { readFile } from "../shell/fs";
import { fetchCaptureBytes, parkBytes, writeImageToClipboardNatively } from "../shell/bytes";
import { readCaptureSettings } from "../editor/export/captureSettings";
import { exportCaptureSurface, exportThumbnail } from "../editor/export/stageExport";
import { reportDiagnosticEvent } from "../diagnostics/reportDiagnosticEvent";
import { copyImageToClipboard } from "../editor/export/clipboardChain";
import { capturePlatformProfile } from "../store/platformProfile";
import { watchWindowSelectorRequests } from "./windowSelectorRequest";
import { claimLibraryFile } from "../library/screenshotLibrary";
import { CaptureFlow, type CaptureFlowDeps, type CaptureFlowInputs, type CaptureRegion } from "./captureFlow";
import { pngObjectUrl } from "../shell/objectUrls";
import { showNotice } from "../ui/notices";

export const shellCaptureFlowDeps: CaptureFlowDeps = {
  invoke: (name, args) => invoke(name, args ?? {}),
  subscribe: (event, handler) => subscribe(event, handler),
  target: window,
  watchWindowSelectorRequests: (open) => watchWindowSelectorRequests(open),
  readCaptureSettings,
  copyImageToClipboard: (image) => copyImageToClipboard(image),
  readFile: (path) => readFile(path),
  fetchCaptureBytes,
  writeImageToClipboard: writeImageToClipboardNatively,
  parkBytes,
  claimLibraryFile,
  report: reportDiagnosticEvent,
  alert: showNotice,
  bringToFront: () => bringToFront(getCurrentWindow()),
  // The native hide returns once the unmap has reached the X server.
  hideMainWindow: () => invoke("close_main_window_to_background", {}).then(() => undefined),
  isMainWindowVisible: () => invoke<boolean>("plugin:window|is_visible", { label: "main" }).then((v) => v === true),
  exportCaptureSurface: (stage) => exportCaptureSurface(stage as Konva.Stage),
  exportThumbnail: (stage) => exportThumbnail(stage as Konva.Stage),
  nextFrame: () => new Promise((resolve) => requestAnimationFrame(() => resolve())),
  now: () => Date.now(),
  perfNow: () => performance.now(),
  newId: () => crypto.randomUUID(),
  objectUrl: pngObjectUrl,
  assetUrl: convertFileSrc,
  timeText: (ms) => new Date(ms).toLocaleTimeString(),
  userAgent: () => (typeof navigator === "undefined" ? "" : navigator.userAgent),
  profile: capturePlatformProfile,
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

export interface CaptureFlowApi {
  showWindowSelector: boolean;
  setShowWindowSelector: (open: boolean) => void;
  /** Closes the selector without a choice. */
  cancelWindowSelector: () => void;
  handleCapture: () => void;
  handleWindowSelect: (windowId: number) => void;
  handleRegionSelect: (region: CaptureRegion) => void;
  handleAnnotationInteraction: () => void;
}

/** The editor workspace's capture flow; `deps` replaces the shell in tests. */
export function useCaptureFlow(inputs: CaptureFlowInputs, deps: CaptureFlowDeps = shellCaptureFlowDeps): CaptureFlowApi {
  const [showWindowSelector, setShowWindowSelector] = useState(false);
  const flowRef = useRef<CaptureFlow | null>(null);
  if (!flowRef.current) flowRef.current = new CaptureFlow(deps, setShowWindowSelector);
  const flow = flowRef.current;
  flow.inputs = inputs;

  const active = inputs.activeScreenshot;
  const activeId = active?.id ?? null;

  useEffect(() => {
    if (!inputs.isActiveView) return;
    return flow.listen();
  }, [flow, inputs.isActiveView]);

  useEffect(() => {
    flow.annotationsChanged();
  }, [flow, inputs.annotations, activeId, inputs.isInteractionLocked]);

  useEffect(() => {
    flow.thumbnailInputsChanged();
  }, [flow, activeId, active?.captureMode, active?.thumbnailDataUrl, inputs.image]);

  useEffect(() => () => flow.dispose(), [flow]);

  return {
    showWindowSelector,
    setShowWindowSelector,
    cancelWindowSelector: flow.cancelWindowSelector,
    handleCapture: flow.handleCapture,
    handleWindowSelect: flow.handleWindowSelect,
    handleRegionSelect: flow.handleRegionSelect,
    handleAnnotationInteraction: flow.handleAnnotationInteraction,
  };
}

// The canvas library costs the idle page megabytes once loaded, so the editor's stage is fetched
// when a capture is on its way (a hotkey, a capture's bytes arriving) or first shown.
import { lazy } from "react";

let loading: Promise<typeof import("./CaptureStage")> | null = null;

export function loadCaptureStage(): Promise<typeof import("./CaptureStage")> {
  loading ??= import("./CaptureStage");
  return loading;
}

export const LazyCaptureStage = lazy(() => loadCaptureStage().then((m) => ({ default: m.CaptureStage })));

// The canvas library costs the idle page megabytes once loaded, so the editor's stage is fetched
// when a capture is on its way (a hotkey, a capture's bytes arriving) or first shown.
import { lazyModule } from "../../ui/lazyModule";

export const captureStage = lazyModule(() => import("./CaptureStage"));

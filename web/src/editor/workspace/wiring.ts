// What the workspace takes from its neighbours, in one place.
export { useApp } from "../../store";
export { MONITOR_MODE_LABEL } from "../../hotkeys/hotkeyModel";
export { ScrollCaptureBridge } from "./pending";
export { useCaptureFlow, WindowSelector } from "../../capture";
import type { CaptureRegion } from "../../capture";
import * as pending from "./pending";
import { shellIo } from "../export/shellIo";

export const RegionSelectionBridge = pending.RegionSelectionBridge as unknown as (p: { onSelect: (r: CaptureRegion) => void }) => null;
export const readFileBytes = shellIo.readFile;

// What the workspace takes from its neighbours, in one place.
export { useApp } from "../../store";
export { MONITOR_MODE_LABEL } from "../../hotkeys/hotkeyModel";
export { useCaptureFlow, WindowSelector, RegionSelectionBridge, ScrollCaptureBridge } from "./pending";
import { shellIo } from "../export/shellIo";

export const readFileBytes = shellIo.readFile;

// What the workspace takes from its neighbours, in one place.
export { useApp } from "../../store";
export { subscribe } from "../../shell";
export { MONITOR_MODE_LABEL } from "../../hotkeys/hotkeyModel";
export { ScrollCaptureBridge } from "../../scrolling/ScrollCaptureBridge";
export { RegionSelectionBridge } from "../../overlay/RegionSelectionBridge";
export { useCaptureFlow, WindowSelector } from "../../capture";
import { shellIo } from "../export/shellIo";

export const readFileBytes = shellIo.readFile;

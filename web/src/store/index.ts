export { AppProvider, useApp, type AppValue } from "./AppProvider";
export { AppStore, LIBRARY_SYNC_DELAY_MS, initialAppState, nextStepNumber, defaultStoreDeps, type AppState, type StoreDeps } from "./appStore";
export type { Screenshot, NewScreenshot, CapturePage } from "../model/screenshot";

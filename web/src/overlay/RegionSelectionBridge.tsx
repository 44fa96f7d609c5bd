import { useEffect } from "react";
import { getCurrentWindow, invoke, subscribe } from "../shell";
import type { ShellWindow } from "../shell";
import type { CaptureRegion } from "../capture";

export interface RegionBridgeDeps {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  currentWindow(): Pick<ShellWindow, "show" | "unminimize" | "setFocus">;
  warn(message: string, err: unknown): void;
}

const shellDeps: RegionBridgeDeps = {
  invoke: (name, args) => invoke(name, args ?? {}),
  currentWindow: getCurrentWindow,
  warn: (m, e) => console.warn(m, e),
};

/** Show, unminimise and focus the main window, all in flight at once. */
export function restoreMainWindowAfterSelector(deps: RegionBridgeDeps = shellDeps): void {
  try {
    const win = deps.currentWindow();
    // Rejections stay unhandled on purpose: the page-wide hook counts them.
    void win.show();
    void win.unminimize();
    void win.setFocus();
  } catch (err) {
    deps.warn("Failed to restore main window after region selector:", err);
  }
}

/** The overlay session a page event names, as the close's arguments: a late close ends no later session. */
export function sessionOf(payload: unknown): { sessionId: number } | Record<string, never> {
  const id = payload && typeof payload === "object" ? (payload as { sessionId?: unknown }).sessionId : undefined;
  return typeof id === "number" && Number.isSafeInteger(id) && id >= 0 ? { sessionId: id } : {};
}

export function handleRegionCancelled(payload: unknown, deps: RegionBridgeDeps = shellDeps): void {
  void deps.invoke("close_overlay_windows", sessionOf(payload));
  const stay = !!payload && typeof payload === "object" && (payload as { restoreMainWindow?: unknown }).restoreMainWindow === false;
  if (!stay) restoreMainWindowAfterSelector(deps);
}

/** The main window's end of a region selection: overlays closed, main window back unless asked not to. */
export function RegionSelectionBridge(_props: { onSelect?: (region: CaptureRegion) => void; deps?: RegionBridgeDeps }) {
  const deps = _props.deps ?? shellDeps;
  useEffect(() => {
    const sub = subscribe("region-cancelled", (e) => handleRegionCancelled(e.payload, deps));
    return sub.dispose;
  }, [deps]);
  return null;
}

import { useEffect } from "react";
import { invoke, subscribe } from "../shell";
import { readFile } from "../shell/fs";
import type { NewScreenshot } from "../model/screenshot";
import { pngObjectUrl } from "../shell/objectUrls";
import { sessionOf } from "../overlay/RegionSelectionBridge";
import { showNotice } from "../ui/notices";

export const SCROLL_LOOKUP_DELAY_MS = 220;
export const SCROLL_LOOKUP_RETRY_MS = 260;
export const STOPPED_EARLY_NOTICE = "Scrolling stopped early: the window's content could not be followed";
export const FRAME_LIMIT_NOTICE = "Scrolling stopped at its 50-frame limit; the rest of the window is not in the image";
export const HEIGHT_LIMIT_NOTICE = "Scrolling stopped at its height limit; the rest of the window is not in the image";
/** The notice waits for the capture to be drawn, but no longer than this. */
export const NOTICE_WAIT_MS = 3000;

interface WindowObject {
  id: number;
  title?: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

interface FileCaptureResult {
  path: string;
  width: number;
  height: number;
  stoppedEarly?: boolean;
  stoppedAtLimit?: "frames" | "height";
}

export interface ScrollBridgeDeps {
  invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T>;
  readFile(path: string): Promise<Uint8Array>;
  objectUrl(bytes: Uint8Array): string;
  newId(): string;
  now(): number;
  timeText(ms: number): string;
  dispatch(record: NewScreenshot): void;
  alert(text: string): void;
  /** Resolves once the page has drawn the image at this URL (decoded, then a painted frame). */
  shown(dataUrl: string): Promise<void>;
  sleep(ms: number): Promise<void>;
  log: Pick<Console, "log" | "warn" | "error">;
}

export const shellScrollDeps: ScrollBridgeDeps = {
  invoke: (name, args) => invoke(name, args ?? {}),
  readFile: (path) => readFile(path),
  objectUrl: pngObjectUrl,
  newId: () => crypto.randomUUID(),
  now: () => Date.now(),
  timeText: (ms) => new Date(ms).toLocaleTimeString(),
  dispatch: (record) => window.dispatchEvent(new CustomEvent("screenshot-captured", { detail: record })),
  alert: showNotice,
  shown: async (dataUrl) => {
    const img = new Image();
    img.src = dataUrl;
    await img.decode().catch(() => undefined);
    for (let i = 0; i < 2; i++) await new Promise((r) => requestAnimationFrame(() => r(undefined)));
  },
  sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
  log: console,
};

export function failureMessage(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (typeof err === "string") return err;
  try {
    return JSON.stringify(err) ?? String(err);
  } catch {
    return String(err);
  }
}

/**
 * A click on a window in the scrolling overlay: close the overlays, find the scroll target,
 * run the capture and hand the tall image to the page's capture intake.
 */
export async function handleScrollWindowClicked(payload: unknown, onClose: () => void, deps: ScrollBridgeDeps = shellScrollDeps): Promise<void> {
  const { x, y } = (payload ?? {}) as { x?: unknown; y?: unknown };
  deps.log.log("Scroll window clicked at:", x, y);
  // A failure here escapes as an unhandled rejection, before anything is shown.
  await deps.invoke("close_overlay_windows", sessionOf(payload));
  try {
    await deps.sleep(SCROLL_LOOKUP_DELAY_MS);
    let target: WindowObject;
    try {
      target = await deps.invoke<WindowObject>("get_scroll_window_at_point", { x, y });
    } catch (err) {
      deps.log.warn("Initial scroll target detection failed, retrying once...", err);
      await deps.sleep(SCROLL_LOOKUP_RETRY_MS);
      target = await deps.invoke<WindowObject>("get_scroll_window_at_point", { x, y });
    }
    const result = await deps.invoke<FileCaptureResult>("scrolling_capture", {
      x: target.x,
      y: target.y,
      width: target.width,
      height: target.height,
      windowId: target.id,
    });
    const bytes = await deps.readFile(result.path);
    const dataUrl = deps.objectUrl(bytes);
    const timestamp = deps.now();
    deps.dispatch({
      id: deps.newId(),
      name: `Scroll ${target.title ?? ""} - ${deps.timeText(timestamp)}`,
      dataUrl,
      timestamp,
      width: result.width,
      height: result.height,
      captureMode: "scrolling",
      capturePlatform: "linux",
      originalFilePath: result.path,
    });
    const notice = result.stoppedEarly
      ? STOPPED_EARLY_NOTICE
      : result.stoppedAtLimit === "frames"
        ? FRAME_LIMIT_NOTICE
        : result.stoppedAtLimit === "height"
          ? HEIGHT_LIMIT_NOTICE
          : null;
    if (notice) {
      // A modal notice over an editor that has not drawn the capture yet hides what it speaks of.
      await Promise.race([deps.shown(dataUrl), deps.sleep(NOTICE_WAIT_MS)]);
      deps.alert(notice);
    }
  } catch (err) {
    deps.log.error("Scrolling capture failed:", err);
    deps.alert(`Scrolling capture failed: ${failureMessage(err)}`);
  } finally {
    onClose();
  }
}

export function handleScrollCancelled(onClose: () => void, deps: ScrollBridgeDeps = shellScrollDeps, payload?: unknown): void {
  void deps.invoke("close_overlay_windows", sessionOf(payload));
  onClose();
}

/** Main-window listener that turns the scrolling overlay's click into an editor entry. */
export function ScrollCaptureBridge({ onClose, deps = shellScrollDeps }: { onClose: () => void; deps?: ScrollBridgeDeps }) {
  useEffect(() => {
    const clicked = subscribe("scroll-window-clicked", (e) => void handleScrollWindowClicked(e.payload, onClose, deps));
    const cancelled = subscribe("region-cancelled", (e) => handleScrollCancelled(onClose, deps, e.payload));
    return () => {
      clicked.dispose();
      cancelled.dispose();
    };
  }, [onClose, deps]);
  return null;
}

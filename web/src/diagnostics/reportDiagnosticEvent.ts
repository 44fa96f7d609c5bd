import { invoke, isInShell } from "../shell";

export type DiagnosticEvent =
  | "frontend_error" | "unhandled_rejection" | "capture_failed" | "clipboard_failed"
  | "shortcut_recovery_failed" | "update_failed" | "settings_failed" | "native_panic";

/** Counts one failure natively; waits for nothing and ignores every failure. */
export function reportDiagnosticEvent(event: DiagnosticEvent): void {
  if (!isInShell()) return;
  // A failed report must never become an unhandled rejection that is counted again.
  invoke("record_diagnostic_event", { event }).catch(() => undefined);
}

/**
 * Page-wide hooks: uncaught errors and unhandled rejections are counted. Bubble phase only, so
 * failed loads of images, scripts and style sheets (whose error events do not bubble) are not.
 */
export function installErrorHooks(win: Window = window): void {
  win.addEventListener("error", () => reportDiagnosticEvent("frontend_error"));
  win.addEventListener("unhandledrejection", () => reportDiagnosticEvent("unhandled_rejection"));
}

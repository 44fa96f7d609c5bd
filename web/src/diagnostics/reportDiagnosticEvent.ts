import { invoke, isInShell } from "../shell";

export type DiagnosticEvent =
  | "frontend_error" | "unhandled_rejection" | "capture_failed" | "clipboard_failed"
  | "shortcut_recovery_failed" | "update_failed" | "settings_failed";

/** Counts one failure natively; waits for nothing and ignores every failure. */
export function reportDiagnosticEvent(event: DiagnosticEvent): void {
  if (!isInShell()) return;
  invoke("record_diagnostic_event", { event }).catch(() => undefined);
}

/** Page-wide hooks: uncaught errors and unhandled rejections are counted. */
export function installErrorHooks(win: Window = window): void {
  win.addEventListener("error", () => reportDiagnosticEvent("frontend_error"));
  win.addEventListener("unhandledrejection", () => reportDiagnosticEvent("unhandled_rejection"));
}

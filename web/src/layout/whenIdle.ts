// WebKitGTK may lack requestIdleCallback: a timer stands in, late enough to miss the start-up's
// own work.

/** How long after being asked work waits without the idle callback. */
export const IDLE_FALLBACK_MS = 200;

/** Runs `go` once the page is idle, at the latest after `timeoutMs`; answers a cancel. */
export function whenIdle(go: () => void, timeoutMs = 1000): () => void {
  const w = typeof window === "undefined" ? undefined : window;
  if (w && typeof w.requestIdleCallback === "function") {
    const handle = w.requestIdleCallback(() => go(), { timeout: timeoutMs });
    return () => w.cancelIdleCallback(handle);
  }
  const timer = setTimeout(go, Math.min(IDLE_FALLBACK_MS, timeoutMs));
  return () => clearTimeout(timer);
}

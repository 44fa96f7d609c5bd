import { invoke, isInShell } from "../shell";

// The program's own global grabs take a press before the page sees it, so a binding that is
// registered could never be recorded again. While any editor records, the grabs are released;
// they come back exactly when the last recording ends, however it ends. The native side lets a
// suspension lapse when it is not renewed, so one left by a page that is gone cannot last.

/** How often a running suspension is renewed (the native lapse is 60 s). */
export const SUSPENSION_RENEW_MS = 20_000;

interface Recorder {
  /** Ends this recording (the editor leaves its recording state). */
  cancel: () => void;
}

const recorders = new Set<Recorder>();
let chain: Promise<unknown> = Promise.resolve();
let renewTimer: ReturnType<typeof setInterval> | null = null;
let pageWatch: (() => void) | null = null;

// Requests one after another: an end never overtakes the start it ends.
function request(suspended: boolean): Promise<void> {
  if (!isInShell()) return Promise.resolve();
  const run = chain.then(() => invoke("set_global_shortcuts_suspended", { suspended })).then(
    () => undefined,
    (err) =>
      console.warn(suspended ? "Failed to suspend global shortcuts while recording:" : "Failed to restore global shortcuts after recording:", err),
  );
  chain = run;
  return run;
}

// A page that is hidden (the window closed to the tray) or unloaded records nothing more.
function watchPage(): () => void {
  const onHidden = () => {
    if (document.visibilityState === "hidden") void endAllRecordings();
  };
  const onGone = () => void endAllRecordings();
  document.addEventListener("visibilitychange", onHidden);
  window.addEventListener("pagehide", onGone);
  return () => {
    document.removeEventListener("visibilitychange", onHidden);
    window.removeEventListener("pagehide", onGone);
  };
}

/**
 * Starts a recording: resolves once the grabs are released, with the function that ends it
 * (resolving once they are back). `cancel` is called when something else ends it.
 */
export async function suspendGlobalGrabs(cancel: () => void = () => undefined): Promise<() => Promise<void>> {
  const me: Recorder = { cancel };
  recorders.add(me);
  let started: Promise<unknown> = chain;
  if (recorders.size === 1) {
    started = request(true);
    renewTimer = setInterval(() => void request(true), SUSPENSION_RENEW_MS);
    pageWatch = watchPage();
  }
  await started;
  let ended: Promise<void> | null = null;
  return () => {
    if (ended) return ended;
    // Already ended by endAllRecordings: its request brings the grabs back.
    if (!recorders.delete(me)) return (ended = chain.then(() => undefined));
    ended = recorders.size === 0 ? stopAll() : Promise.resolve();
    return ended;
  };
}

function stopAll(): Promise<void> {
  if (renewTimer !== null) clearInterval(renewTimer);
  renewTimer = null;
  pageWatch?.();
  pageWatch = null;
  return request(false);
}

/** Ends every recording (before a Save registers the bindings); resolves once the grabs are back. */
export function endAllRecordings(): Promise<void> {
  if (recorders.size === 0) return chain.then(() => undefined);
  const all = [...recorders];
  recorders.clear();
  for (const r of all) r.cancel();
  return stopAll();
}

/** A suspension a former page of this window left behind ends as this one starts. */
export function endStaleSuspension(): Promise<void> {
  return recorders.size === 0 ? request(false) : Promise.resolve();
}

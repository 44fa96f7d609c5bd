import { emit } from "./events";

let reported = false;

interface FirstFrameDeps {
  raf(cb: () => void): unknown;
  animations(): Animation[];
  report(): Promise<void>;
}

const browserDeps: FirstFrameDeps = {
  raf: (cb) => requestAnimationFrame(cb),
  animations: () => (typeof document.getAnimations === "function" ? document.getAnimations() : []),
  report: () => emit("vorn-page-drawn"),
};

const afterTwoFrames = (deps: FirstFrameDeps, fn: () => void) => deps.raf(() => deps.raf(fn));

/**
 * Tells the shell that the page's first frame is on its window, so a window held out of sight
 * until then is brought into view with content instead of blank. Once per page. Frames come only
 * while the window is mapped: the second one starts after the first has been painted. Entrance
 * animations that ran while nobody could see the window are finished first, so the frame the
 * window comes into view with is the settled one, not a slide in progress.
 */
export function reportPageDrawn(deps: FirstFrameDeps = browserDeps): void {
  if (reported) return;
  reported = true;
  afterTwoFrames(deps, () => {
    for (const a of deps.animations()) {
      const iterations = a.effect?.getTiming().iterations ?? 1;
      if (Number.isFinite(iterations) && a.playState === "running") a.finish();
    }
    afterTwoFrames(deps, () => {
      deps.report().catch((err) => console.warn("Failed to report the first frame:", err));
    });
  });
}

/** For tests: the next call reports again. */
export function resetPageDrawnForTests(): void {
  reported = false;
}

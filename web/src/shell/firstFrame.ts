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

// A page whose elements keep starting animations must still report.
const MAX_SETTLE_PASSES = 3;

function finishEntrances(deps: FirstFrameDeps): number {
  let finished = 0;
  for (const a of deps.animations()) {
    const iterations = a.effect?.getTiming().iterations ?? 1;
    if (Number.isFinite(iterations) && a.playState === "running") {
      a.finish();
      finished++;
    }
  }
  return finished;
}

/**
 * Tells the shell that the page's first frame is drawn, so the window held out of sight until
 * then comes into view with that frame instead of blank. Once per page. The view draws out of
 * sight meanwhile; the second frame starts after the first has been painted. Entrance animations
 * nobody could watch are finished, so the window shows the settled picture, not a slide in progress.
 */
export function reportPageDrawn(deps: FirstFrameDeps = browserDeps): void {
  if (reported) return;
  reported = true;
  let passes = 0;
  const settle = () =>
    afterTwoFrames(deps, () => {
      if (finishEntrances(deps) > 0 && ++passes < MAX_SETTLE_PASSES) return settle();
      deps.report().catch((err) => console.warn("Failed to report the first frame:", err));
    });
  finishEntrances(deps);
  settle();
}

/** For tests: the next call reports again. */
export function resetPageDrawnForTests(): void {
  reported = false;
}

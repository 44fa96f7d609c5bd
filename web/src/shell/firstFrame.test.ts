import { describe, expect, it, vi } from "vitest";
import { reportPageDrawn, resetPageDrawnForTests } from "./firstFrame";

function fakeAnimation(iterations: number, playState = "running") {
  const a = {
    playState,
    finish: vi.fn(() => {
      a.playState = "finished";
    }),
    effect: { getTiming: () => ({ iterations }) },
  };
  return a as unknown as Animation & { finish: ReturnType<typeof vi.fn> };
}

// Runs reportPageDrawn with `started(frame)` giving the animations that begin at each frame.
function run(started: (frame: number) => Animation[]) {
  const frames: (() => void)[] = [];
  const live: Animation[] = [...started(0)];
  const report = vi.fn(async () => {});
  resetPageDrawnForTests();
  const deps = { raf: (cb: () => void) => frames.push(cb), animations: () => live, report };
  reportPageDrawn(deps);
  reportPageDrawn(deps);
  let frame = 0;
  while (frames.length && frame < 50) {
    frame++;
    live.push(...started(frame));
    frames.shift()!();
  }
  return { report, frame };
}

describe("reportPageDrawn", () => {
  it("finishes finite entrance animations before the first frame and reports once, two frames later", () => {
    const entrance = fakeAnimation(1);
    const spinner = fakeAnimation(Infinity);
    const done = fakeAnimation(1, "finished");
    const { report, frame } = run((f) => (f === 0 ? [entrance, spinner, done] : []));
    expect(entrance.finish).toHaveBeenCalledTimes(1);
    expect(spinner.finish).not.toHaveBeenCalled();
    expect(done.finish).not.toHaveBeenCalled();
    expect(report).toHaveBeenCalledTimes(1);
    expect(frame).toBe(2);
  });

  it.each([
    ["one started during the first frames waits two frames more", (f: number) => (f === 1 ? [fakeAnimation(1)] : []), 4],
    ["a page that keeps starting them still reports", () => [fakeAnimation(1)], 6],
  ])("%s", (_name, started, frames) => {
    const { report, frame } = run(started);
    expect(report).toHaveBeenCalledTimes(1);
    expect(frame).toBe(frames);
  });
});

import { describe, expect, it, vi } from "vitest";
import { reportPageDrawn, resetPageDrawnForTests } from "./firstFrame";

function fakeAnimation(iterations: number, playState = "running") {
  return { playState, finish: vi.fn(), effect: { getTiming: () => ({ iterations }) } } as unknown as Animation & { finish: ReturnType<typeof vi.fn> };
}

describe("reportPageDrawn", () => {
  it("finishes finite running animations after the first painted frame, then reports once", async () => {
    const frames: (() => void)[] = [];
    const entrance = fakeAnimation(1);
    const spinner = fakeAnimation(Infinity);
    const done = fakeAnimation(1, "finished");
    const report = vi.fn(async () => {});
    const deps = { raf: (cb: () => void) => frames.push(cb), animations: () => [entrance, spinner, done], report };
    resetPageDrawnForTests();
    reportPageDrawn(deps);
    reportPageDrawn(deps);
    const step = () => frames.shift()!();
    step();
    expect(entrance.finish).not.toHaveBeenCalled();
    step();
    expect(entrance.finish).toHaveBeenCalledTimes(1);
    expect(spinner.finish).not.toHaveBeenCalled();
    expect(done.finish).not.toHaveBeenCalled();
    step();
    expect(report).not.toHaveBeenCalled();
    step();
    expect(report).toHaveBeenCalledTimes(1);
    expect(frames).toHaveLength(0);
  });
});

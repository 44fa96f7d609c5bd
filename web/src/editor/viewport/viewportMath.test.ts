import { describe, expect, it } from "vitest";
import {
  anchoredScroll,
  centredScroll,
  computeFitZoom,
  computeImagePlacement,
  computeStageSize,
  nextZoom,
  wheelZoomFactor,
} from "./viewportMath";
import { imageOffsetInStage } from "../../model";

const vp = { width: 1000, height: 700 };

describe("fit, stage size and placement", () => {
  it.each([
    // image, fit, stage, placement
    [{ width: 1920, height: 1080 }, 776 / 1920, { width: 2475, height: 1732 }, { x: 277.5, y: 326 }],
    [{ width: 400, height: 300 }, 1, { width: 1000, height: 700 }, { x: 300, y: 200 }],
    [{ width: 800, height: 4000 }, 0.97, { width: 1031, height: 4224 }, { x: 115.5, y: 72 }],
  ])("%o in 1000 x 700", (image, fit, stage, at) => {
    expect(computeFitZoom(vp, image)).toBeCloseTo(fit, 9);
    expect(computeStageSize(vp, image)).toEqual(stage);
    const p = computeImagePlacement(vp, image);
    expect(p.x).toBeCloseTo(at.x, 9);
    expect(p.y).toBeCloseTo(at.y, 9);
    expect([p.width, p.height]).toEqual([image.width, image.height]);
  });

  it("1920 x 1080 fits at 0.404167", () => {
    expect(computeFitZoom(vp, { width: 1920, height: 1080 }).toFixed(6)).toBe("0.404167");
  });

  it("a ratio of exactly 3 is not tall, just above it is", () => {
    expect(computeFitZoom(vp, { width: 1000, height: 3000 })).toBeCloseTo(476 / 3000, 9);
    expect(computeFitZoom(vp, { width: 1000, height: 3001 })).toBeCloseTo(0.776, 9);
    expect(computeImagePlacement(vp, { width: 1000, height: 3001 }).y).toBe(72);
  });

  it("a scroll area at most twice the margin, or no screenshot, fits at 1", () => {
    expect(computeFitZoom({ width: 200, height: 150 }, { width: 1920, height: 1080 })).toBe(1);
    expect(computeFitZoom(vp, null)).toBe(1);
    expect(computeStageSize(vp, null)).toEqual(vp);
    expect(computeStageSize({ width: 200, height: 200 }, { width: 50, height: 40 })).toEqual({ width: 274, height: 264 });
  });

  it("the fit is not held to the zoom limit", () => {
    expect(computeFitZoom({ width: 600, height: 400 }, { width: 3840, height: 6576 })).toBeCloseTo(176 / 6576, 9);
  });
});

describe("zoom steps", () => {
  it("clamps to the limits and has a dead band", () => {
    expect(nextZoom(1, 1 * 1.2 ** 20)).toBe(16);
    expect(nextZoom(16, 16 * 1.2)).toBeNull();
    expect(nextZoom(0.06, 0.06 / 1.2)).toBe(0.05);
    expect(nextZoom(0.05, 0.01)).toBeNull();
    expect(nextZoom(1, 1.00009)).toBeNull();
    expect(nextZoom(1, 1.0002)).toBe(1.0002);
    expect(nextZoom(1, NaN)).toBeNull();
    expect(nextZoom(1, Infinity)).toBeNull();
  });

  it("button steps from 1 reach 16 and stop", () => {
    let z = 1;
    for (let i = 0; i < 40; i++) z = nextZoom(z, z * 1.2) ?? z;
    expect(z).toBe(16);
  });

  it("keeps the stage point under the anchor", () => {
    const s = anchoredScroll({ left: 100, top: 50 }, { x: 300, y: 200 }, 0.5, 2);
    // stage point (800, 500) stays under the anchor
    expect(((s.left + 300) / 2)).toBeCloseTo(800, 9);
    expect(((s.top + 200) / 2)).toBeCloseTo(500, 9);
    expect(anchoredScroll({ left: 0, top: 0 }, { x: 10, y: 10 }, 2, 1)).toEqual({ left: 0, top: 0 });
  });

  it("centres a normal image and puts a tall one 40 px below the top", () => {
    const wide = computeImagePlacement(vp, { width: 1920, height: 1080 });
    const z = computeFitZoom(vp, { width: 1920, height: 1080 });
    const s = centredScroll(wide, z, vp);
    expect(s.left).toBeCloseTo(2475 * z / 2 - 500, 6);
    const tall = computeImagePlacement(vp, { width: 800, height: 4000 });
    expect(centredScroll(tall, 0.97, vp).top).toBeCloseTo(29.84, 9);
  });

  it("wheel factors", () => {
    expect(wheelZoomFactor(-120, 0, 800)).toBeCloseTo(1.3499, 4);
    expect(wheelZoomFactor(120, 0, 800)).toBeCloseTo(0.7408, 4);
    expect(wheelZoomFactor(-3, 1, 800)).toBeCloseTo(1.1275, 4);
    expect(wheelZoomFactor(3, 1, 800)).toBeCloseTo(0.8869, 4);
    expect(wheelZoomFactor(-1000, 0, 800)).toBeCloseTo(1.3499, 4);
    expect(wheelZoomFactor(1, 2, 800)).toBeCloseTo(0.7408, 4);
  });
});

describe("the model's placement of image-local annotations", () => {
  it.each([
    [1920, 1080, 1000, 700],
    [800, 4000, 1000, 700],
    [400, 300, 1200, 800],
    [3840, 2160, 200, 200],
    [1000, 3001, 1200, 800],
  ])("agrees for %d x %d in %d x %d", (w, h, vw, vh) => {
    const p = computeImagePlacement({ width: vw, height: vh }, { width: w, height: h });
    expect(imageOffsetInStage(w, h, { width: vw, height: vh })).toEqual({ x: p.x, y: p.y });
  });
});

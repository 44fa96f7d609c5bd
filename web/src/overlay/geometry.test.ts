import { describe, expect, it } from "vitest";
import {
  clampRegion,
  desktopRectToOverlayRegion,
  desktopRectToPage,
  exceedsDragThreshold,
  getOverlayScale,
  isRegionInsideMonitor,
  resizeRegion,
  round,
  toDesktopPoint,
  type OverlayMonitorGeometry,
} from "./geometry";

const bounds = { width: 1000, height: 800 };

describe("clampRegion", () => {
  it.each([
    ["past the left edge shortens instead of stopping", { x: -30, y: 10, width: 200, height: 100 }, { x: 0, y: 10, width: 170, height: 100 }],
    ["past the top edge", { x: 10, y: -40, width: 100, height: 100 }, { x: 10, y: 0, width: 100, height: 60 }],
    ["shortened down to the minimum only", { x: -195, y: 0, width: 200, height: 100 }, { x: 0, y: 0, width: 20, height: 100 }],
    ["past the right edge is cut", { x: 900, y: 0, width: 200, height: 100 }, { x: 900, y: 0, width: 100, height: 100 }],
    ["at the minimum against the right edge slides back", { x: 995, y: 790, width: 50, height: 50 }, { x: 980, y: 780, width: 20, height: 20 }],
    ["narrower than the minimum grows from its left edge", { x: 100, y: 100, width: 5, height: 3 }, { x: 100, y: 100, width: 20, height: 20 }],
    ["rounds halves upward, −2.5 to −2", { x: -2.5, y: 2.5, width: 100.5, height: 50.4 }, { x: 0, y: 3, width: 99, height: 50 }],
  ])("%s", (_name, region, expected) => {
    expect(clampRegion(region, bounds)).toEqual(expected);
  });

  it("bounds below the minimum give the minimum at 0, larger than the bounds", () => {
    expect(clampRegion({ x: 5, y: 5, width: 50, height: 50 }, { width: 10, height: 8 })).toEqual({ x: 0, y: 0, width: 20, height: 20 });
  });

  it("keeps the region's other fields", () => {
    expect(clampRegion({ x: 1, y: 1, width: 30, height: 30, id: "r" }, bounds).id).toBe("r");
  });

  it("Math.round goes halves upward", () => {
    expect([round(-2.5), round(2.5), round(-0.5), round(1.49)]).toEqual([-2, 3, -0, 1]);
  });
});

describe("resizeRegion", () => {
  const r = { x: 100, y: 100, width: 200, height: 100 };
  it.each([
    ["move", 10, -20, { x: 110, y: 80, width: 200, height: 100 }],
    ["n", 0, 30, { x: 100, y: 130, width: 200, height: 70 }],
    ["s", 0, 30, { x: 100, y: 100, width: 200, height: 130 }],
    ["e", -50, 0, { x: 100, y: 100, width: 150, height: 100 }],
    ["nw", 10, 10, { x: 110, y: 110, width: 190, height: 90 }],
    ["ne", 10, 10, { x: 100, y: 110, width: 210, height: 90 }],
    ["sw", 10, 10, { x: 110, y: 100, width: 190, height: 110 }],
    ["se", 10, 10, { x: 100, y: 100, width: 210, height: 110 }],
    // The "w" handle dragged 300 px right passes the right edge (x 300): that edge becomes the left.
    ["w", 300, 0, { x: 300, y: 100, width: 100, height: 100 }],
    ["n", 0, 250, { x: 100, y: 200, width: 200, height: 150 }],
    ["e", -195, 0, { x: 100, y: 100, width: 20, height: 100 }],
  ] as const)("%s by (%d, %d)", (handle, dx, dy, expected) => {
    expect(resizeRegion(r, handle, dx, dy)).toEqual(expected);
  });

  it("a move step starts from the pressed region: past the left edge and back restores the width", () => {
    const pressed = { x: 50, y: 50, width: 200, height: 100 };
    const out = clampRegion(resizeRegion(pressed, "move", -80, 0), bounds);
    expect(out).toEqual({ x: 0, y: 50, width: 170, height: 100 });
    expect(clampRegion(resizeRegion(pressed, "move", 0, 0), bounds)).toEqual(pressed);
  });
});

const mon: OverlayMonitorGeometry = { width: 1920, height: 1080, screenOffsetX: 1920, screenOffsetY: 0, scaleX: 1, scaleY: 1 };

describe("monitor tests", () => {
  it.each([
    ["inside", { x: 2000, y: 10, width: 100, height: 100 }, true],
    ["right edge on the monitor's right edge", { x: 3740, y: 0, width: 100, height: 1080 }, true],
    ["one pixel beyond the right edge", { x: 3740, y: 0, width: 101, height: 10 }, false],
    ["one pixel left of the monitor", { x: 1919, y: 0, width: 10, height: 10 }, false],
  ])("isRegionInsideMonitor: %s", (_n, rect, inside) => {
    expect(isRegionInsideMonitor(rect, mon)).toBe(inside);
  });

  it.each([
    ["cut to the monitor", { x: 1900, y: -10, width: 120, height: 50 }, mon, { x: 0, y: 0, width: 100, height: 40 }],
    ["touching the left edge only", { x: 1800, y: 0, width: 120, height: 50 }, mon, null],
    ["touching the bottom edge only", { x: 2000, y: 1080, width: 10, height: 10 }, mon, null],
    ["scale 2 halves into page pixels, unrounded", { x: 1921, y: 3, width: 101, height: 51 }, { ...mon, scaleX: 2, scaleY: 2 }, { x: 0.5, y: 1.5, width: 50.5, height: 25.5 }],
  ])("desktopRectToOverlayRegion: %s", (_n, rect, g, expected) => {
    expect(desktopRectToOverlayRegion(rect, g)).toEqual(expected);
  });
});

describe("exceedsDragThreshold", () => {
  const o = { x: 0, y: 0 };
  it.each([
    ["6 px is a click", { x: 6, y: 6 }, undefined, undefined, false],
    ["7 px is a drag", { x: 7, y: 0 }, undefined, undefined, true],
    ["-7 px vertically is a drag", { x: 0, y: -7 }, undefined, undefined, true],
    ["page movement of 7 with desktop 6", { x: 6, y: 0 }, { x: 0, y: 0 }, { x: 7, y: 0 }, true],
    ["page 6 and desktop 6 in both spaces", { x: 6, y: 6 }, { x: 0, y: 0 }, { x: 6, y: 6 }, false],
    ["one page point alone is not compared", { x: 0, y: 0 }, { x: 0, y: 0 }, undefined, false],
  ])("%s", (_n, end, press, release, expected) => {
    expect(exceedsDragThreshold(o, end, press, release)).toBe(expected);
  });
});

describe("page and desktop at scale 1 and 2", () => {
  // get_overlay_window_info answers physical pixels: 3840 wide over a 1920 CSS viewport is scale 2.
  it.each([
    [1, { width: 1920, height: 1080, screenOffsetX: 1920, screenOffsetY: 0 }, { x: 2025, y: 50 }],
    [2, { width: 3840, height: 2160, screenOffsetX: 3840, screenOffsetY: 0 }, { x: 4050, y: 101 }],
  ])("scale %d", (scale, placement, desktop) => {
    const vp = { innerWidth: 1920, innerHeight: 1080, devicePixelRatio: 1 };
    expect(getOverlayScale(placement, vp)).toEqual({ scaleX: scale, scaleY: scale });
    expect(toDesktopPoint({ x: 105, y: 50.4 }, placement, vp)).toEqual(desktop);
    const rect = { x: placement.screenOffsetX + 100 * scale, y: 10 * scale, width: 51 * scale, height: 25 * scale };
    expect(desktopRectToPage(rect, placement, vp)).toEqual({ x: 100, y: 10, width: 51, height: 25 });
  });

  it("before the placement is known the device pixel ratio stands in, 1 when absent", () => {
    expect(getOverlayScale({ width: 0, height: 0, screenOffsetX: 0, screenOffsetY: 0 }, { innerWidth: 800, innerHeight: 600, devicePixelRatio: 2 })).toEqual({ scaleX: 2, scaleY: 2 });
    expect(getOverlayScale({ width: 0, height: 0, screenOffsetX: 0, screenOffsetY: 0 }, { innerWidth: 0, innerHeight: 0 })).toEqual({ scaleX: 1, scaleY: 1 });
  });
});

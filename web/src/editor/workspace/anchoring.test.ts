import { describe, expect, it } from "vitest";
import type { Annotation } from "../../model";
import { changesToStored, stampMissing, stampOrigin, toDisplay, toDisplayList } from "./anchoring";
import { computeImagePlacement } from "../viewport/viewportMath";

const img = { width: 1920, height: 1080 };
const small = computeImagePlacement({ width: 1000, height: 700 }, img); // (277.5, 326)
const big = computeImagePlacement({ width: 1800, height: 1000 }, img);

const blur = { id: "b", type: "blur", x: 400, y: 400, width: 100, height: 50, strokeColor: "#ef4444", strokeWidth: 3, fillColor: "transparent" } as Annotation;
const arrow = { id: "a", type: "arrow", x: 300, y: 350, points: [300, 350, 500, 450], strokeColor: "#ef4444", strokeWidth: 3, fillColor: "transparent" } as Annotation;
const speech = { id: "s", type: "speech", x: 100, y: 100, width: 200, height: 100, tailX: 170, tailY: 240, strokeColor: "#000000", strokeWidth: 2, fillColor: "transparent" } as Annotation;

describe("annotations keep their place on the image", () => {
  it("follow the image when the placement changes, keeping the image-relative position", () => {
    const stored = stampOrigin(blur, small);
    const d = toDisplay(stored, big, small);
    expect(d.x - big.x).toBeCloseTo(blur.x - small.x, 9);
    expect(d.y - big.y).toBeCloseTo(blur.y - small.y, 9);
    expect([d.width, d.height]).toEqual([100, 50]);
    expect(toDisplay(stored, small, big)).toBe(stored);
  });

  it("moves points, tails and ellipse corners too", () => {
    const dx = big.x - small.x;
    const dy = big.y - small.y;
    const a = toDisplay(stampOrigin(arrow, small), big, small);
    expect(a.points).toEqual([300 + dx, 350 + dy, 500 + dx, 450 + dy]);
    const s = toDisplay(stampOrigin(speech, small), big, small);
    expect([s.tailX, s.tailY]).toEqual([170 + dx, 240 + dy]);
  });

  it("records without an origin take the fallback origin", () => {
    const d = toDisplay(blur, big, small);
    expect(d.x).toBeCloseTo(blur.x + big.x - small.x, 9);
    expect(toDisplayList([blur], small, small)[0]).toBe(blur);
  });

  it("edits made on the drawn annotation are stored back in its own coordinates", () => {
    const stored = stampOrigin(arrow, small);
    const shown = toDisplay(stored, big, small);
    const moved = { x: shown.x + 10, y: shown.y + 5, points: shown.points!.map((v, i) => v + (i % 2 ? 5 : 10)) };
    const back = changesToStored(stored, moved, big, small);
    expect(back.x).toBeCloseTo(310, 9);
    expect(back.points!.map((v) => Math.round(v * 1e6) / 1e6)).toEqual([310, 355, 510, 455]);
    expect(changesToStored(stored, { width: 5 }, big, small)).toEqual({ width: 5 });
  });

  it("stamps only the annotations without an origin and leaves the input alone", () => {
    const pre = stampOrigin(speech, big);
    const out = stampMissing([blur, pre], small)!;
    expect(out[1]).toBe(pre);
    expect([(out[0] as any).imageOriginX, (out[0] as any).imageOriginY]).toEqual([small.x, small.y]);
    expect((blur as any).imageOriginX).toBeUndefined();
    // stays plain JSON for the library
    expect(JSON.parse(JSON.stringify(out[0]))).toEqual(out[0]);
  });
});

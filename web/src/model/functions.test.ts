import { describe, expect, it } from "vitest";
import {
  cloneAnnotations, dashForLineStyle, errorMessage, fontStyleFor, imageOffsetInStage, isLongEnough,
  normalizeCaptureMode, placeImageLocalAnnotations, stageLayout, toImageBytes, type Annotation,
} from ".";

const base = { strokeColor: "#ef4444", strokeWidth: 3, fillColor: "transparent" };

describe("stage geometry", () => {
  it.each([
    // image w, h, viewport w, h, expected offset
    [400, 300, 1200, 800, { x: 400, y: 250 }],
    [1000, 3001, 1200, 800, { x: 115, y: 72 }], // tall: height / width > 3; fit 0.976, stage 1230 wide
    [400, 300, 200, 200, { x: 112, y: 112 }], // viewport narrower than the margins: fit 1
  ])("%i x %i in %i x %i", (w, h, vw, vh, offset) => {
    expect(imageOffsetInStage(w, h, { width: vw, height: vh })).toEqual(offset);
  });

  it("exactly three times as high is not tall and is centred vertically", () => {
    const l = stageLayout(1000, 3000, { width: 1200, height: 800 });
    expect(l.fit).toBeCloseTo(576 / 3000);
    expect(l.offset.y).toBe((l.stageHeight - 3000) / 2);
    expect(l.offset.y).not.toBe(72);
  });

  it("fit 1 gives the viewport as stage, or the image plus margins when larger", () => {
    expect(stageLayout(400, 300, { width: 1200, height: 800 })).toMatchObject({ fit: 1, stageWidth: 1200, stageHeight: 800 });
    expect(stageLayout(400, 300, { width: 200, height: 200 })).toMatchObject({ fit: 1, stageWidth: 624, stageHeight: 524 });
    expect(stageLayout(0, 0, { width: 800, height: 600 }).fit).toBe(1);
  });
});

describe("placeImageLocalAnnotations", () => {
  const speech: Annotation = { ...base, id: "s", type: "speech", x: 1, y: 2, width: 50, height: 40, tailX: 5, tailY: 6 };
  const noTail: Annotation = { ...base, id: "t", type: "speech", x: 0, y: 0, width: 50, height: 40 };
  const arrow: Annotation = { ...base, id: "a", type: "arrow", x: 0, y: 0, points: [0, 0, 10, 20], dash: [10, 5] };
  const ellipse: Annotation = { ...base, id: "e", type: "ellipse", x: 3, y: 3, width: 0, height: 0, startX: 1, startY: 1, radiusX: 2, radiusY: 2 };
  const vp = { width: 1200, height: 800 };

  it("without image-local space answers equal copies and leaves the input alone", () => {
    const input = [arrow];
    const out = placeImageLocalAnnotations(input, undefined, 400, 300, vp);
    expect(out).toEqual(input);
    expect(out[0]).not.toBe(arrow);
    expect(out[0].points).not.toBe(arrow.points);
    expect(out[0].dash).not.toBe(arrow.dash);
    expect(placeImageLocalAnnotations(undefined, "image-local", 400, 300, vp)).toEqual([]);
  });

  it("image-local annotations move by the image offset, points by x and y alternately", () => {
    const out = placeImageLocalAnnotations([speech, noTail, arrow, ellipse], "image-local", 400, 300, vp);
    expect(out[0]).toMatchObject({ x: 401, y: 252, tailX: 405, tailY: 256 });
    expect("tailX" in out[1]).toBe(false);
    expect(out[2].points).toEqual([400, 250, 410, 270]);
    expect(out[3]).toMatchObject({ x: 403, y: 253, startX: 401, startY: 251, radiusX: 2 });
    expect(arrow.points).toEqual([0, 0, 10, 20]);
  });

  it("cloneAnnotations gives nothing for an empty list and no points where there were none", () => {
    expect(cloneAnnotations([])).toBeUndefined();
    expect(cloneAnnotations(null)).toBeUndefined();
    expect("points" in cloneAnnotations([speech])![0]).toBe(false);
  });
});

describe("small rules", () => {
  it("dash, font style and capture mode", () => {
    expect(dashForLineStyle("dashed")).toEqual([10, 5]);
    expect(dashForLineStyle("dotted")).toEqual([2, 6]);
    expect(dashForLineStyle("solid")).toBeUndefined();
    expect(dashForLineStyle("wavy")).toBeUndefined();
    expect([
      fontStyleFor({ isBold: true, isItalic: true }),
      fontStyleFor({ isBold: true, isItalic: false }),
      fontStyleFor({ isBold: false, isItalic: true }),
      fontStyleFor({ isBold: false, isItalic: false }),
    ]).toEqual(["bold italic", "bold", "italic", "normal"]);
    expect(["fullscreen", "monitor", "region", "window", "scrolling", "region-window", "native-selector", "capture", 3].map(normalizeCaptureMode))
      .toEqual(["fullscreen", "monitor", "region", "window", "scrolling", "region", "region", undefined, undefined]);
  });

  it.each([
    [[0, 0, 6, 8], true],
    [[0, 0, 6, 7.9], false],
    [[0, 0, 30, 30, 0, 0], false], // a loop back to the start
    [[0, 0, 3], false],
    [undefined, false],
  ])("isLongEnough(%j) = %s", (points, expected) => {
    expect(isLongEnough(points as number[] | undefined)).toBe(expected);
  });
});

describe("toImageBytes", () => {
  it.each<[string, unknown, number[] | null]>([
    ["data URL: the part after the first comma", "data:image/png;base64,AQID", [1, 2, 3]],
    ["plain Base64", "AQID", [1, 2, 3]],
    ["list of numbers modulo 256", { data: [1, 2, 300] }, [1, 2, 44]],
    ["array buffer", new Uint8Array([9, 8]).buffer, [9, 8]],
    ["blob URL is not Base64", "blob:vorn://localhost/1234-5678", null],
    ["number", 42, null],
    ["object without data", { width: 3 }, null],
    ["null", null, null],
  ])("%s", (_label, input, expected) => {
    const out = toImageBytes(input);
    expect(out === null ? null : Array.from(out)).toEqual(expected);
  });

  it("a byte array is answered unchanged", () => {
    const bytes = new Uint8Array([1]);
    expect(toImageBytes(bytes)).toBe(bytes);
  });
});

describe("errorMessage", () => {
  it.each<[unknown, string]>([
    [new Error("bad"), "bad"],
    [new Error(""), "{}"],
    ["plain text", "plain text"],
    [{ code: 3 }, '{"code":3}'],
    [undefined, "undefined"],
  ])("%s", (input, expected) => {
    expect(errorMessage(input)).toBe(expected);
  });

  it("falls back to the text form when JSON fails", () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(errorMessage(cyclic)).toBe("[object Object]");
  });
});

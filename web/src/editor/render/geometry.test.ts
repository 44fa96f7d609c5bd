import { describe, expect, it } from "vitest";
import { normalizeBox, redactionPatch, speechBubbleGeometry, speechBubblePath, speechTip } from "./geometry";

// Parses the path back into commands so other sizes can be checked numerically.
function parse(path: string): [string, number[]][] {
  return path.match(/[A-Z][^A-Z]*/g)!.map((c) => [c[0], c.slice(1).trim().split(/\s+/).filter(Boolean).map(Number)]);
}

describe("speech bubble path", () => {
  it("reads exactly for 200 x 100 with the default tip", () => {
    const t = speechBubbleGeometry(200, 100).defaultTip;
    expect(speechBubblePath(200, 100, t.x, t.y)).toBe(
      "M 14 0 H 186 Q 200 0 200 14 V 86 Q 200 100 186 100 H 74 L 34.8 124 L 46 100 H 14 Q 0 100 0 86 V 14 Q 0 0 14 0 Z",
    );
  });

  it.each([
    // w, h, tip, r, a, b, tip drawn
    [60, 36, { x: 30, y: 80 }, 14, 15, 25, { x: 30, y: 80 }],
    [400, 300, { x: 500, y: 10 }, 14, 106, 134, { x: 400, y: 304 }],
    [20, 10, { x: -5, y: 0 }, 4, 11, 15, { x: 0, y: 14 }],
  ])("w %d h %d", (w, h, tip, r, a, b, drawn) => {
    const cmds = parse(speechBubblePath(w, h, tip.x, tip.y));
    expect(cmds.map((c) => c[0]).join("")).toBe("MHQVQHLLHQVQZ");
    expect(cmds[0][1]).toEqual([r, 0]);
    expect(cmds[1][1]).toEqual([w - r]);
    expect(cmds[3][1]).toEqual([h - r]);
    expect(cmds[5][1][0]).toBeCloseTo(b, 9);
    expect(cmds[6][1]).toEqual([drawn.x, drawn.y]);
    expect(cmds[7][1][0]).toBeCloseTo(a, 9);
    expect(cmds[7][1][1]).toBe(h);
  });

  it("uses the stored tail relative to the bubble, else the default tip", () => {
    expect(speechTip({ x: 100, y: 100, tailX: 170, tailY: 240 }, 200, 100)).toEqual({ x: 70, y: 140 });
    expect(speechTip({ x: 100, y: 100 }, 200, 100)).toEqual({ x: 34.8, y: 124 });
  });
});

describe("boxes and redaction patches", () => {
  it("normalises a box drawn leftwards and upwards", () => {
    expect(normalizeBox({ x: 300, y: 200, width: -100, height: -50 })).toEqual({ x: 200, y: 150, width: 100, height: 50 });
    expect(normalizeBox({ x: 1, y: 2 })).toEqual({ x: 1, y: 2, width: 0, height: 0 });
  });

  const src = { x: 100, y: 50, width: 400, height: 200 };
  const bitmap = { width: 400, height: 200 };

  it("crops only the part over the image, in place", () => {
    expect(redactionPatch({ x: 150, y: 60, width: 50, height: 40 }, src, bitmap)).toEqual({
      x: 0, y: 0, width: 50, height: 40, crop: { x: 50, y: 10, width: 50, height: 40 },
    });
    // hangs over the left and top edges by 30 and 20
    expect(redactionPatch({ x: 70, y: 30, width: 80, height: 60 }, src, bitmap)).toEqual({
      x: 30, y: 20, width: 50, height: 40, crop: { x: 0, y: 0, width: 50, height: 40 },
    });
  });

  it("a high-density bitmap crops twice the pixels", () => {
    expect(redactionPatch({ x: 150, y: 60, width: 50, height: 40 }, src, { width: 800, height: 400 })!.crop).toEqual({
      x: 100, y: 20, width: 100, height: 80,
    });
  });

  it("no patch outside the image or without it", () => {
    expect(redactionPatch({ x: 0, y: 0, width: 50, height: 40 }, src, bitmap)).toBeNull();
    expect(redactionPatch({ x: 500, y: 60, width: 50, height: 40 }, src, bitmap)).toBeNull();
    expect(redactionPatch({ x: 150, y: 60, width: 50, height: 40 }, { x: 0, y: 0, width: 0, height: 0 }, bitmap)).toBeNull();
    expect(redactionPatch({ x: 150, y: 60, width: 50, height: 40 }, src, null)).toBeNull();
  });
});

import { describe, expect, it } from "vitest";
import type { Annotation } from "../../model";
import { translateAnnotation } from "./geometry";
import { DRAWING_TOOLS } from "./registry";
import { pendingTextBoxSize } from "./textSizing";
import type { DragTool, StagePoint } from "./types";

const base = (type: Annotation["type"], x = 0, y = 0): Annotation => ({
  id: "a",
  type,
  x,
  y,
  strokeColor: "#ef4444",
  strokeWidth: 3,
  fillColor: "transparent",
});

/** Press at the first point, move through the rest, release. */
function draw(type: Annotation["type"], ...pts: StagePoint[]) {
  const tool = DRAWING_TOOLS[type] as DragTool;
  let d = tool.begin(base(type, pts[0].x, pts[0].y));
  for (const p of pts.slice(1)) d = tool.move(d, p);
  return tool.release(d);
}

const p = (x: number, y: number) => ({ x, y });

describe("commit thresholds", () => {
  it.each([
    ["rectangle", [p(0, 0)], "drop"],
    ["rectangle", [p(10, 10), p(19, 19)], "add"],
    ["rectangle", [p(10, 10), p(1, 1)], "add"],
    ["rectangle", [p(10, 10), p(18, 30)], "drop"],
    ["rectangle", [p(10, 10), p(18, 18)], "drop"],
    ["highlight", [p(0, 0), p(9, 9)], "add"],
    ["blur", [p(0, 0), p(9, 8)], "drop"],
    ["pixelate", [p(0, 0), p(-9, -9)], "add"],
    ["ellipse", [p(0, 0), p(10, 10)], "add"],
    ["ellipse", [p(0, 0), p(8, 30)], "drop"],
    ["arrow", [p(0, 0), p(6, 8)], "add"],
    ["arrow", [p(0, 0), p(6, 7.9)], "drop"],
    ["line", [p(0, 0), p(0, 9.9)], "drop"],
    ["freehand", [p(0, 0), p(50, 0), p(50, 50), p(3, 4)], "drop"],
    ["freehand", [p(0, 0), p(6, 8)], "drop"],
    ["freehand", [p(0, 0), p(3, 4), p(6, 8)], "add"],
    ["textbox", [p(0, 0), p(20, 50)], "drop"],
    ["textbox", [p(0, 0), p(21, 21)], "text"],
    ["speech", [p(0, 0), p(50, 20)], "drop"],
  ] as const)("%s through %j: %s", (type, pts, kind) => {
    expect(draw(type, ...pts).kind).toBe(kind);
  });

  it("keeps a box's signed size as drawn", () => {
    const r = draw("rectangle", p(300, 200), p(200, 150));
    expect(r.kind === "add" && r.annotation).toMatchObject({ x: 300, y: 200, width: -100, height: -50 });
  });

  it("centres an ellipse between press and pointer", () => {
    const r = draw("ellipse", p(10, 20), p(30, 0));
    expect(r.kind === "add" && r.annotation).toMatchObject({ x: 20, y: 10, startX: 10, startY: 20, radiusX: 10, radiusY: 10 });
  });

  it("records every pointer position of a freehand stroke", () => {
    const r = draw("freehand", p(0, 0), p(5, 0), p(10, 0), p(20, 0));
    expect(r.kind === "add" && r.annotation.points).toEqual([0, 0, 5, 0, 10, 0, 20, 0]);
  });
});

describe("text box and speech bubble sizing", () => {
  it("a box dragged right to left becomes its top-left corner and absolute size", () => {
    const r = draw("textbox", p(250, 200), p(100, 100));
    expect(r.kind).toBe("text");
    if (r.kind !== "text") return;
    expect(r.draft).toMatchObject({ x: 100, y: 100, width: 150, height: 100 });
    expect(r.anchor).toEqual({ x: 175, y: 150 });
    expect(pendingTextBoxSize(r.draft)).toEqual({ width: 150, height: 100 });
  });

  it("a small box grows to 40 x 32 in the editor", () => {
    const r = draw("textbox", p(0, 0), p(30, 25));
    expect(r.kind === "text" && pendingTextBoxSize(r.draft)).toEqual({ width: 40, height: 32 });
  });

  it("a new 200 x 100 speech bubble at (100, 100) has its tail tip at (170, 240)", () => {
    const r = draw("speech", p(100, 100), p(300, 200));
    expect(r.kind === "text" && r.draft).toMatchObject({ tailX: 170, tailY: 240 });
  });

  it("a text without size starts at 280 x 120; sizes are rounded", () => {
    expect(pendingTextBoxSize(undefined)).toEqual({ width: 280, height: 120 });
    expect(pendingTextBoxSize({ width: 100.6 })).toEqual({ width: 101, height: 120 });
  });
});

describe("translateAnnotation", () => {
  it("moves points, anchors and the tail; a zero move is the same record", () => {
    const arrow = { ...base("arrow"), points: [0, 0, 10, 10] };
    expect(translateAnnotation(arrow, 5, -5).points).toEqual([5, -5, 15, 5]);
    expect(translateAnnotation(arrow, 0, 0)).toBe(arrow);
    const speech = { ...base("speech", 1, 2), tailX: 10, tailY: 20 };
    expect(translateAnnotation(speech, 1, 1)).toMatchObject({ x: 2, y: 3, tailX: 11, tailY: 21 });
    expect("startX" in translateAnnotation(speech, 1, 1)).toBe(false);
  });
});

import { describe, expect, it } from "vitest";
import type { Annotation } from "../../model";
import { boundBox, transformChanges } from "./EditableAnnotationNode";

const base = { id: "a", strokeColor: "#ef4444", strokeWidth: 3, fillColor: "transparent" };
const at = (x: number, y: number, sx: number, sy: number, width = 0) => ({ x, y, rotation: 0, sx, sy, width });

describe("transform end", () => {
  it("a rectangle dragged to twice its size stores 200 x 100", () => {
    const r = { ...base, type: "rectangle", x: 10, y: 20, width: 100, height: 50 } as Annotation;
    expect(transformChanges(r, at(10, 20, 2, 2), null)).toEqual({ x: 10, y: 20, rotation: 0, width: 200, height: 100 });
  });

  it("a box drawn leftwards gets a positive size, never below 5", () => {
    const r = { ...base, type: "blur", x: 300, y: 200, width: -100, height: -50 } as Annotation;
    expect(transformChanges(r, at(200, 150, 0.01, 1), null)).toMatchObject({ width: 5, height: 50 });
  });

  it("a step radius follows the larger scale and stays at least 8", () => {
    const s = { ...base, type: "step", x: 0, y: 0, radius: 20, stepNumber: 1 } as Annotation;
    expect(transformChanges(s, at(0, 0, 2, 1.5), null).radius).toBe(40);
    expect(transformChanges(s, at(0, 0, 0.1, 0.1), null).radius).toBe(8);
  });

  it("a text only changes its wrapping width and loses its height", () => {
    const t = { ...base, type: "text", x: 0, y: 0, width: 280, fontSize: 20 } as Annotation;
    const c = transformChanges(t, at(5, 6, 1, 1, 40), null);
    expect(c).toMatchObject({ x: 5, y: 6, width: 60 });
    expect("height" in c && c.height === undefined).toBe(true);
    expect(c.fontSize).toBeUndefined();
  });

  it("a speech bubble resized to twice its width moves its tail to twice the distance", () => {
    const s = { ...base, type: "speech", x: 100, y: 100, width: 200, height: 100, tailX: 170, tailY: 240 } as Annotation;
    const c = transformChanges(s, at(100, 100, 2, 1), { width: 400, height: 100 });
    expect(c).toMatchObject({ width: 400, height: 100, tailX: 240, tailY: 240 });
  });

  it("an ellipse keeps radii of at least 2", () => {
    const e = { ...base, type: "ellipse", x: 0, y: 0, radiusX: 10, radiusY: 4 } as Annotation;
    expect(transformChanges(e, at(0, 0, 1.5, 0.1), null)).toMatchObject({ radiusX: 15, radiusY: 2 });
  });

  it("refuses a box under 5 px, negative sizes included", () => {
    const old = { x: 0, y: 0, width: 50, height: 50, rotation: 0 };
    expect(boundBox(old, { ...old, width: 4 })).toBe(old);
    expect(boundBox(old, { ...old, height: -30 })).toBe(old);
    const ok = { ...old, width: 5, height: 5 };
    expect(boundBox(old, ok)).toBe(ok);
  });
});

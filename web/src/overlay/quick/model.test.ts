import { describe, expect, it } from "vitest";
import type { Annotation } from "../../model";
import {
  EMPTY_DOC,
  isClipboardSyncDue,
  liveSyncKey,
  quickDocReducer,
  roundRegion,
  saveMenuPlacement,
  toolbarPlacement,
  type QuickDoc,
  type QuickDocAction,
} from "./model";

const rect = (id: string, x = 0, y = 0): Annotation =>
  ({ id, type: "rectangle", x, y, width: 20, height: 20, strokeColor: "#ef4444", strokeWidth: 4, fillColor: "transparent" }) as Annotation;

const run = (actions: QuickDocAction[], from: QuickDoc = EMPTY_DOC) => actions.reduce(quickDocReducer, from);
const ids = (d: QuickDoc) => [d.annotations.map((a) => a.id), d.redo.map((a) => a.id)];

describe("annotation history", () => {
  it("undo takes back the last added record only, redo appends it, drawing empties redo", () => {
    const moved = run([
      { type: "add", annotation: rect("a") },
      { type: "add", annotation: rect("b") },
      { type: "update", id: "a", changes: { x: 50 } },
      { type: "undo" },
    ]);
    expect(ids(moved)).toEqual([["a"], ["b"]]);
    expect(moved.annotations[0].x).toBe(50); // the move is not undone
    expect(ids(run([{ type: "redo" }], moved))).toEqual([["a", "b"], []]);
    expect(ids(run([{ type: "add", annotation: rect("c") }], moved))).toEqual([["a", "c"], []]);
    expect(run([{ type: "undo" }, { type: "redo" }])).toBe(EMPTY_DOC);
  });

  it("after a deletion undo removes the then last record", () => {
    const d = run([
      { type: "add", annotation: rect("a") },
      { type: "add", annotation: rect("b") },
      { type: "delete", id: "b" },
      { type: "undo" },
    ]);
    expect(ids(d)).toEqual([[], ["a"]]);
  });

  it("a region moved 30 px right moves every record, also the taken-back ones, 30 px left", () => {
    const arrow = { ...rect("b", 0, 0), type: "arrow", points: [10, 10, 60, 40] } as Annotation;
    const d = run([
      { type: "add", annotation: rect("a", 100, 40) },
      { type: "add", annotation: arrow },
      { type: "undo" },
      { type: "regionMoved", dx: 30, dy: 0 },
    ]);
    expect(d.annotations[0]).toMatchObject({ x: 70, y: 40 });
    expect(d.redo[0].points).toEqual([-20, 10, 30, 40]);
    const same = run([{ type: "regionMoved", dx: 0, dy: 0 }], d);
    expect(same).toBe(d);
  });
});

describe("region and live-copy key", () => {
  it("rounds to whole pixels, a side never below 1, and drops further keys", () => {
    expect(roundRegion({ x: 10.5, y: -2.5, width: 0.2, height: 99.6, extra: 1 } as never)).toEqual({ x: 11, y: -2, width: 1, height: 100 });
  });

  it("changes with the list and the region, and a change is due only after a first key with the image loaded", () => {
    const r = { x: 0, y: 0, width: 100, height: 50 };
    const k0 = liveSyncKey([], r);
    const k1 = liveSyncKey([rect("a")], r);
    expect(liveSyncKey([], { ...r, x: 0.4 })).toBe(k0);
    expect(liveSyncKey([], { ...r, x: 30 })).not.toBe(k0);
    expect(isClipboardSyncDue(null, k0, true)).toBe(false);
    expect(isClipboardSyncDue(k0, k0, true)).toBe(false);
    expect(isClipboardSyncDue(k0, k1, false)).toBe(false);
    expect(isClipboardSyncDue(k0, k1, true)).toBe(true);
  });
});

describe("toolbar placement", () => {
  const view = { width: 1920, height: 1080 };
  const bar = { width: 760, height: 48 };
  it.each([
    ["under the region, from its left edge", { x: 300, y: 200, width: 400, height: 300 }, bar, view, { left: 300, top: 512, width: 760 }],
    ["12 px from the right edge", { x: 1700, y: 200, width: 100, height: 100 }, bar, view, { left: 1148, top: 312 }],
    ["never left of 12 px", { x: 2, y: 200, width: 100, height: 100 }, bar, view, { left: 12 }],
    ["above a region near the bottom", { x: 100, y: 900, width: 200, height: 150 }, bar, view, { top: 840 }],
    ["12 px from the top when there is no room above either", { x: 0, y: 30, width: 500, height: 1040 }, bar, view, { top: 12 }],
    ["window narrower than 784: VW - 24 wide", { x: 0, y: 0, width: 100, height: 100 }, bar, { width: 600, height: 800 }, { left: 12, width: 576 }],
    ["a tall wrapped toolbar goes above and is limited to the window", { x: 0, y: 600, width: 100, height: 100 }, { width: 576, height: 300 }, { width: 600, height: 800 }, { top: 288, maxHeight: 776 }],
  ])("%s", (_name, region, toolbar, viewport, want) => {
    expect(toolbarPlacement(region, toolbar, viewport)).toMatchObject(want);
  });
});

describe("save menu placement", () => {
  it("opens under the options button, and above it near the bottom of the screen", () => {
    const view = { width: 1920, height: 1080 };
    expect(saveMenuPlacement({ top: 100, right: 700, bottom: 132 }, view)).toEqual({ left: 552, top: 140 });
    expect(saveMenuPlacement({ top: 1030, right: 700, bottom: 1062 }, view)).toEqual({ left: 552, top: 980 });
    expect(saveMenuPlacement({ top: 10, right: 20, bottom: 40 }, view).left).toBe(8);
  });
});

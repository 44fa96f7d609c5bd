import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { HoverDetector, pickElement } from "./snapping";
import type { DetectedElement } from "./OverlayFrame";
import {
  editorPart,
  REGION_INSTRUCTION,
  SCROLL_ARMED_INSTRUCTION,
  SCROLL_PREPARING_INSTRUCTION,
  SLICE_AFTER_HELD_DRAG_MS,
} from "./overlaySession";
import { Bus, makePage, placementAnswer, settle, type Page } from "../../test/support/overlayHarness";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const el = (width: number, height: number, name = "w"): DetectedElement => ({
  x: 0, y: 0, width, height, name, type: "window", screenX: 0, screenY: 0, screenWidth: width, screenHeight: height,
});

describe("pickElement", () => {
  const view = { innerWidth: 100, innerHeight: 100 };
  it.each([
    ["empty list", [], view, null],
    ["first element under 0.9 of the view", [el(100, 95, "max"), el(50, 50, "behind"), el(10, 10, "small")], view, "behind"],
    ["exactly 0.9 gives way", [el(90, 100, "max"), el(20, 20, "next")], view, "next"],
    ["none under 0.9: the first", [el(100, 100, "a"), el(95, 100, "b")], view, "a"],
    ["a view of no area: the first", [el(100, 95, "a"), el(5, 5, "b")], { innerWidth: 0, innerHeight: 100 }, "a"],
  ])("%s", (_n, list, vp, expected) => {
    expect(pickElement(list, vp)?.name ?? null).toBe(expected);
  });
});

describe("HoverDetector", () => {
  it("debounces 20 ms after the last movement, keeps one lookup in flight and then looks up only the latest point", async () => {
    const resolvers: (() => void)[] = [];
    const detect = vi.fn((_p: { x: number; y: number }) => new Promise<void>((r) => resolvers.push(r)));
    const h = new HoverDetector(detect);
    h.schedule({ x: 1, y: 1 });
    await vi.advanceTimersByTimeAsync(19);
    h.schedule({ x: 2, y: 2 });
    await vi.advanceTimersByTimeAsync(19);
    expect(detect).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(detect.mock.calls.map((c) => c[0])).toEqual([{ x: 2, y: 2 }]);
    for (const p of [3, 4, 5]) {
      h.schedule({ x: p, y: p });
      await vi.advanceTimersByTimeAsync(20);
    }
    expect(detect).toHaveBeenCalledTimes(1);
    resolvers.shift()!();
    await settle();
    expect(detect.mock.calls.map((c) => c[0])).toEqual([{ x: 2, y: 2 }, { x: 5, y: 5 }]);
    // A failed lookup frees the slot as well.
    detect.mockImplementationOnce(() => Promise.reject(new Error("x")));
    resolvers.shift()!();
    h.request({ x: 6, y: 6 });
    await settle();
    h.request({ x: 7, y: 7 });
    expect(detect).toHaveBeenCalledTimes(4);
  });
});

async function ready(p: Page) {
  p.session.start();
  await settle();
  await vi.advanceTimersByTimeAsync(0);
}

describe("start-up", () => {
  it("fetches mode, slice and placement; paints only once the slice is decoded", async () => {
    let decoded!: () => void;
    const p = makePage(new Bus(), { decodeImage: () => new Promise((r) => (decoded = r)) });
    await ready(p);
    expect(p.names().sort()).toEqual(["get_overlay_mode", "get_overlay_screenshot", "get_overlay_window_info"]);
    expect(p.session.getState()).toMatchObject({ ready: true, revealed: false, background: null });
    decoded();
    await settle();
    expect(p.session.getState()).toMatchObject({ revealed: true, background: "data:image/png;base64,AAAA" });
    expect(p.session.instruction()).toBe(REGION_INSTRUCTION);
    // Once that frame is on screen the native side hears of it.
    p.runFrames();
    expect(p.names()).not.toContain("overlay_window_ready");
    p.runFrames();
    // Its input goes to the page from then on, what the window kept first.
    expect(p.names().slice(-2)).toEqual(["overlay_window_ready", "take_overlay_input"]);
  });

  it("retries the slice every 120 ms up to 12 calls and the placement every 50 ms up to 12, then logs and gives up", async () => {
    const p = makePage(new Bus(), {
      answers: { get_overlay_screenshot: () => Promise.reject("busy"), get_overlay_window_info: () => Promise.reject("nope") },
    });
    await ready(p);
    await vi.advanceTimersByTimeAsync(11 * 120 + 50);
    const count = (n: string) => p.names().filter((x) => x === n).length;
    expect(count("get_overlay_screenshot")).toBe(12);
    expect(count("get_overlay_window_info")).toBe(12);
    expect(p.log.error.mock.calls).toEqual([
      ["Failed to get overlay metadata:", "nope"],
      ["Failed to get overlay screenshot:", "busy"],
    ]);
    // The live desktop shows dimmed; never ready: presses do nothing, Escape still cancels.
    const s = p.session.getState();
    expect(s).toMatchObject({ revealed: true, ready: false, background: null });
    p.session.handlePress({ x: 10, y: 10 });
    await p.session.handleRelease({ x: 200, y: 200 });
    p.win.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    await settle();
    expect(p.names().filter((n) => !n.startsWith("get_overlay"))).toEqual(["overlay_session_ending", "close_overlay_windows"]);
    expect(p.names()).not.toContain("take_overlay_input");
  });

  it("a failed mode read keeps region mode; the answer 'scrolling' shows the frozen slice too and listens to no drags", async () => {
    const bus = new Bus();
    const failing = makePage(bus, { answers: { get_overlay_mode: () => Promise.reject("gone") } });
    await ready(failing);
    expect(failing.log.error).toHaveBeenCalledWith("Failed to get overlay mode:", "gone");
    expect(failing.session.getState().scrolling).toBe(false);

    const scrolling = makePage(new Bus(), { answers: { get_overlay_mode: () => "scrolling" } });
    await ready(scrolling);
    expect(scrolling.session.getState()).toMatchObject({ scrolling: true, background: "data:image/png;base64,AAAA", revealed: true });
  });
});

describe("input from before the page listened", () => {
  const held = (list: unknown[]) => ({ answers: { take_overlay_input: () => list } });

  it("a drag the window kept is replayed once mode and placement are in: the region is exactly the drag", async () => {
    const bus = new Bus();
    const p = makePage(bus, held([
      { type: "move", x: 100, y: 100 },
      { type: "press", x: 100, y: 100, button: 0 },
      { type: "move", x: 500, y: 400 },
      { type: "release", x: 500, y: 400, button: 0 },
    ]));
    await ready(p);
    expect(p.names()).not.toContain("take_overlay_input");
    p.runFrames();
    p.runFrames();
    await settle();
    expect(p.names().filter((n) => n === "take_overlay_input")).toHaveLength(1);
    expect(p.session.getState().editRegion).toEqual({ x: 100, y: 100, width: 400, height: 300 });
    expect(bus.events("overlay-drag-start")).toEqual([{ x: 100, y: 100 }]);
  });

  it.each([
    ["Escape", [{ type: "key", key: "Escape" }]],
    ["a right press", [{ type: "press", x: 5, y: 5, button: 2 }]],
  ])("%s the window kept cancels the session", async (_name, list) => {
    const bus = new Bus();
    const p = makePage(bus, held(list));
    await ready(p);
    p.runFrames();
    p.runFrames();
    await settle();
    expect(bus.events("region-cancelled")).toHaveLength(1);
    expect(p.names()).toContain("close_overlay_windows");
  });

  it("is taken once per session, once the frame is on screen and the placement known", async () => {
    let place!: (v: unknown) => void;
    const bus = new Bus();
    const p = makePage(bus, { answers: { get_overlay_window_info: () => new Promise((r) => (place = r)) } });
    await ready(p);
    p.runFrames();
    p.runFrames();
    await settle();
    expect(p.names()).not.toContain("take_overlay_input");
    place({ width: 1920, height: 1080, screenOffsetX: 0, screenOffsetY: 0 });
    await settle();
    bus.emit("native", "overlay-screenshot-ready", { sessionId: 1 });
    await settle();
    expect(p.names().filter((n) => n === "take_overlay_input")).toHaveLength(1);
    p.answers.get_overlay_window_info = placementAnswer(1920, 1080);
    bus.emit("native", "overlay-screenshot-ready", { sessionId: 2 });
    await settle();
    p.runFrames();
    p.runFrames();
    await settle();
    expect(p.names().filter((n) => n === "take_overlay_input")).toHaveLength(2);
  });
});

describe("a drag the window draws itself", () => {
  const arms = (p: Page) => p.calls.filter((c) => c.name === "arm_overlay_drag").map((c) => c.args.on);
  async function takenOver(p: Page) {
    await ready(p);
    p.runFrames();
    p.runFrames();
    await settle();
  }

  it("is armed once the page has the input, outside the close button; its hand-over gives the page's region, then the drawing may go", async () => {
    const bus = new Bus();
    const p = makePage(bus);
    await ready(p);
    // Until then the window keeps the arming its session gave it.
    expect(arms(p)).toEqual([]);
    p.runFrames();
    p.runFrames();
    await settle();
    const armed = p.calls.find((c) => c.name === "arm_overlay_drag");
    expect(armed?.args).toEqual({ on: true, controls: [{ x: 1868, y: 16, width: 36, height: 36 }] });
    expect(p.names().indexOf("take_overlay_input")).toBeLessThan(p.names().indexOf("arm_overlay_drag"));

    bus.emit("native", "overlay-native-drag", { press: { x: 100, y: 100 }, move: { x: 300, y: 250 }, release: { x: 500, y: 400 } });
    await settle();
    expect(p.session.getState().editRegion).toEqual({ x: 100, y: 100, width: 400, height: 300 });
    // Other monitors' overlays hear the drag as from a page drag.
    expect(bus.events("overlay-drag-start")).toEqual([{ x: 100, y: 100 }]);
    // Its press disarmed the window; the page says so again, as an arming it sent may have
    // reached the window after that press, and while the selection is edited it stays so.
    expect(arms(p)).toEqual([true, false]);
    expect(p.names()).not.toContain("overlay_drag_drawn");
    p.runFrames();
    p.runFrames();
    expect(p.names()).toContain("overlay_drag_drawn");
  });

  it("a drag the window kept whole is replayed before any arming: the editing that follows is never armed", async () => {
    const p = makePage(new Bus(), {
      answers: {
        take_overlay_input: () => [
          { type: "press", x: 100, y: 100, button: 0 },
          { type: "move", x: 500, y: 400 },
          { type: "release", x: 500, y: 400, button: 0 },
        ],
      },
    });
    await takenOver(p);
    expect(p.session.getState().editRegion).toEqual({ x: 100, y: 100, width: 400, height: 300 });
    expect(arms(p)).toEqual([false]);
  });

  it("a hand-over that ends in nothing arms the window again; a cancel from it cancels the session", async () => {
    const bus = new Bus();
    const p = makePage(bus, { answers: { get_window_at_point: () => Promise.reject("none") } });
    await takenOver(p);
    bus.emit("native", "overlay-native-drag", { press: { x: 10, y: 10 }, move: { x: 11, y: 10 }, release: { x: 11, y: 10 } });
    await settle();
    expect(p.session.getState().editRegion).toBeNull();
    expect(arms(p).at(-1)).toBe(true);
    bus.emit("native", "overlay-native-drag", { cancel: true });
    await settle();
    expect(bus.events("region-cancelled")).toHaveLength(1);
    expect(p.names()).toContain("close_overlay_windows");
  });

  it("its drag events draw on the other overlays, not again on its own page", async () => {
    const bus = new Bus();
    const own = makePage(bus, { label: "overlay" });
    const other = makePage(bus, { label: "overlay-1", answers: { get_overlay_window_info: placementAnswer(1920, 1080, 1920, 0) } });
    await takenOver(own);
    await takenOver(other);
    bus.emit("native", "overlay-drag-start", { x: 1800, y: 100, source: "overlay" });
    bus.emit("native", "overlay-drag-move", { startX: 1800, startY: 100, currentX: 2100, currentY: 300, source: "overlay" });
    await settle();
    expect(own.session.getState()).toMatchObject({ dragging: false, shownRegion: null });
    expect(other.session.getState()).toMatchObject({ dragging: true, shownRegion: { x: 0, y: 100, width: 180, height: 200 } });
  });
});

describe("over the window's cover, before the slice", () => {
  const canvas = {} as HTMLCanvasElement;
  const drag = [
    { type: "press", x: 100, y: 100, button: 0 },
    { type: "move", x: 500, y: 400 },
    { type: "release", x: 500, y: 400, button: 0 },
  ];
  // A page whose shell side gives the region's pixels; the slice and the part answer when a test says.
  function coverPage(held: unknown[], bus = new Bus()) {
    const p = makePage(bus, { answers: { take_overlay_input: () => held } });
    let part!: (r: { x: number; y: number; width: number; height: number }) => void;
    const parts: unknown[] = [];
    p.deps.loadPart = (r) => {
      parts.push(r);
      return new Promise((resolve) => (part = (got) => resolve({ canvas, part: got })));
    };
    let slice!: () => void;
    const loadSlice = p.deps.loadSlice;
    p.deps.loadSlice = () => {
      p.calls.push({ name: "slice", args: {} });
      return new Promise((resolve) => (slice = () => resolve(loadSlice())));
    };
    return { p, bus, parts, part: (r: Parameters<typeof part>[0]) => part(r), slice: () => slice() };
  }
  const ready = (p: Page, args?: Record<string, unknown>) =>
    p.calls.filter((c) => c.name === "overlay_window_ready").map((c) => (args ? c.args : Object.keys(c.args).length));

  it("a drag the window kept opens the editor over the region's part; the window shows that part, the slice comes after it and replaces the cover", async () => {
    const { p, parts, part, slice } = coverPage(drag);
    p.session.start();
    await settle();
    // Up and taking its input with no slice asked for, and nothing told the window yet.
    expect(p.session.getState()).toMatchObject({ revealed: true, overCover: true, background: null });
    expect(p.names()).toContain("take_overlay_input");
    expect(p.names()).not.toContain("slice");
    expect(p.names()).not.toContain("overlay_window_ready");
    expect(p.session.getState().editRegion).toEqual({ x: 100, y: 100, width: 400, height: 300 });
    // The region with the room of its toolbar below it.
    expect(parts).toEqual([{ x: 84, y: 84, width: 1132, height: 536 }]);
    p.runFrames();
    p.runFrames();
    await settle();
    // The window's drawing of the drag stays until the editor has its pixels.
    expect(p.names()).not.toContain("overlay_drag_drawn");
    part({ x: 84, y: 84, width: 1132, height: 536 });
    await settle();
    expect(p.session.getState().editPart).toEqual({ canvas, part: { x: 84, y: 84, width: 1132, height: 536 } });
    p.runFrames();
    p.runFrames();
    await settle();
    expect(ready(p, {})).toEqual([{ cover: true, x: 84, y: 84, width: 1132, height: 536 }]);
    expect(p.names().indexOf("overlay_window_ready")).toBeLessThan(p.names().indexOf("overlay_drag_drawn"));
    expect(p.names().at(-1)).toBe("slice");
    // The slice and its dim paint in one frame, and once it is on screen the cover can go.
    slice();
    await settle();
    expect(p.session.getState()).toMatchObject({ overCover: false, background: "data:image/png;base64,AAAA" });
    expect(ready(p)).toEqual([5]);
    p.runFrames();
    p.runFrames();
    expect(ready(p)).toEqual([5, 0]);
  });

  it("with nothing held the slice is asked for at once; a drag still held down in the window defers it to its release, or 2 s", async () => {
    const none = coverPage([]);
    none.p.session.start();
    await settle();
    expect(none.p.names()).toContain("slice");

    const held = coverPage([{ type: "move", x: 10, y: 10 }, { type: "drag" }]);
    held.p.session.start();
    await settle();
    held.p.runFrames();
    held.p.runFrames();
    await settle();
    expect(held.p.names()).not.toContain("slice");
    held.bus.emit("native", "overlay-native-drag", { press: { x: 100, y: 100 }, move: { x: 500, y: 400 }, release: { x: 500, y: 400 } });
    await settle();
    held.part({ x: 84, y: 84, width: 1132, height: 536 });
    await settle();
    held.p.runFrames();
    held.p.runFrames();
    await settle();
    expect(held.p.names().slice(-3)).toEqual(["overlay_window_ready", "overlay_drag_drawn", "slice"]);

    const lost = coverPage([{ type: "drag" }]);
    lost.p.session.start();
    await settle();
    await vi.advanceTimersByTimeAsync(SLICE_AFTER_HELD_DRAG_MS - 1);
    expect(lost.p.names()).not.toContain("slice");
    await vi.advanceTimersByTimeAsync(1);
    expect(lost.p.names()).toContain("slice");
  });

  it("the window is armed without the frame's controls while they are not on screen, and with them once the slice is", async () => {
    const { p, slice } = coverPage([]);
    p.session.start();
    await settle();
    const arms = () => p.calls.filter((c) => c.name === "arm_overlay_drag").map((c) => c.args);
    expect(arms()).toEqual([{ on: true, controls: [] }]);
    slice();
    await settle();
    expect(arms()).toEqual([{ on: true, controls: [] }, { on: true, controls: [{ x: 1868, y: 16, width: 36, height: 36 }] }]);
  });
});

describe("editorPart", () => {
  const view = { width: 3840, height: 2160 };
  it.each([
    ["toolbar room below", { x: 100, y: 100, width: 400, height: 300 }, { x: 84, y: 84, width: 1132, height: 536 }],
    ["a region wider than the toolbar", { x: 384, y: 216, width: 1536, height: 864 }, { x: 368, y: 200, width: 1568, height: 1100 }],
    ["no room below: above", { x: 100, y: 1800, width: 400, height: 300 }, { x: 84, y: 1580, width: 1132, height: 536 }],
    ["at the right edge", { x: 3500, y: 100, width: 300, height: 300 }, { x: 2724, y: 84, width: 1116, height: 536 }],
  ])("%s", (_n, region, part) => {
    expect(editorPart(region, view)).toEqual(part);
  });
});

describe("scrolling mode", () => {
  const scale2 = {
    viewport: { innerWidth: 960, innerHeight: 540, devicePixelRatio: 2 },
    answers: { get_overlay_mode: () => "scrolling", get_overlay_window_info: placementAnswer(1920, 1080, 1920, 0) },
  };

  it("a press during the 220 ms arming does nothing; then a left press sends the scaled point and closes", async () => {
    const bus = new Bus();
    const p = makePage(bus, scale2);
    await ready(p);
    expect(p.session.instruction()).toBe(SCROLL_PREPARING_INSTRUCTION);
    await vi.advanceTimersByTimeAsync(219);
    p.session.handlePress({ x: 100, y: 100 });
    await settle();
    expect(bus.emitted).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(p.session.instruction()).toBe(SCROLL_ARMED_INSTRUCTION);
    p.session.handlePress({ x: 100, y: 100 }, 2);
    await settle();
    expect(bus.emitted).toEqual([]);
    p.session.handlePress({ x: 100.3, y: 50.25 });
    await settle();
    expect(bus.events("scroll-window-clicked")).toEqual([{ x: 1920 + 201, y: 101 }]);
    expect(p.names().at(-1)).toBe("close_overlay_windows");
  });

  it("while a test holds the arming the overlay stays unarmed and a press does nothing; released, it arms", async () => {
    let held = true;
    const bus = new Bus();
    const p = makePage(bus, { ...scale2, armingHeld: () => held });
    await ready(p);
    await vi.advanceTimersByTimeAsync(2000);
    p.session.handlePress({ x: 100, y: 100 });
    await settle();
    expect(p.session.getState().armed).toBe(false);
    expect(bus.emitted).toEqual([]);
    held = false;
    await vi.advanceTimersByTimeAsync(50);
    expect(p.session.getState().armed).toBe(true);
  });

  it("a refused scroll click still closes the overlays", async () => {
    const bus = new Bus();
    bus.refuse.add("scroll-window-clicked");
    const p = makePage(bus, scale2);
    await ready(p);
    await vi.advanceTimersByTimeAsync(220);
    p.session.handlePress({ x: 1, y: 1 });
    await settle();
    expect(p.names().at(-1)).toBe("close_overlay_windows");
    expect(p.log.error).toHaveBeenCalledWith("Failed to send scroll window click:", "event not permitted");
  });

  it("hover asks get_window_at_point once armed", async () => {
    const p = makePage(new Bus(), {
      ...scale2,
      answers: { ...scale2.answers, get_window_at_point: () => ({ id: 9, title: "", x: 2020, y: 100, width: 400, height: 200 }) },
    });
    await ready(p);
    p.session.handleMove({ x: 60, y: 60 });
    await vi.advanceTimersByTimeAsync(30);
    expect(p.names()).not.toContain("get_window_at_point");
    await vi.advanceTimersByTimeAsync(200);
    p.session.handleMove({ x: 60, y: 60 });
    await vi.advanceTimersByTimeAsync(20);
    await settle();
    expect(p.calls.at(-1)).toEqual({ name: "get_window_at_point", args: { x: 2040, y: 120 } });
    expect(p.session.getState().detected).toEqual([
      { x: 50, y: 50, width: 200, height: 100, name: "Window", type: "window", screenX: 2020, screenY: 100, screenWidth: 400, screenHeight: 200 },
    ]);
  });
});

describe("cancels", () => {
  it("Escape sends drag-end then region-cancelled {} and closes; a refused emit still closes", async () => {
    const bus = new Bus();
    const p = makePage(bus);
    await ready(p);
    p.win.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    await settle();
    expect(bus.emitted.map((e) => [e.event, e.payload])).toEqual([["overlay-drag-end", {}], ["region-cancelled", {}]]);
    expect(p.names().at(-1)).toBe("close_overlay_windows");

    bus.refuse.add("overlay-drag-end");
    const before = p.names().length;
    await p.session.cancelSelection();
    expect(p.names().slice(before)).toEqual(["overlay_session_ending", "close_overlay_windows"]);
  });

  it("the cancel and the close name the page's session, so a late close ends no later session", async () => {
    const bus = new Bus();
    const p = makePage(bus);
    await ready(p);
    bus.emit("native", "overlay-screenshot-ready", { sessionId: 4 });
    await settle();
    p.win.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    await settle();
    expect(bus.events("region-cancelled")).toEqual([{ sessionId: 4 }]);
    expect(p.calls.filter((c) => c.name === "close_overlay_windows").map((c) => c.args)).toEqual([{ sessionId: 4 }]);
    // Ending before the emits: a hotkey pressed meanwhile is the next session, not a duplicate.
    expect(p.calls.find((c) => c.name === "overlay_session_ending")?.args).toEqual({ sessionId: 4, ending: true });
    expect(p.names().indexOf("overlay_session_ending")).toBeLessThan(p.names().indexOf("close_overlay_windows"));
    p.session.onEditorClose({ stayInBackground: true });
    await settle();
    expect(bus.events("region-cancelled").at(-1)).toEqual({ restoreMainWindow: false, sessionId: 4 });
  });

  it("its frame report, its take of the input and its arming name its session too: a reused window's late ones leave the next session alone", async () => {
    const bus = new Bus();
    const p = makePage(bus);
    await ready(p);
    bus.emit("native", "overlay-screenshot-ready", { sessionId: 4 });
    await settle();
    p.runFrames();
    p.runFrames();
    await settle();
    for (const name of ["overlay_window_ready", "take_overlay_input", "arm_overlay_drag"])
      expect(p.calls.filter((c) => c.name === name).map((c) => c.args.sessionId), name).toContain(4);
  });

  it("a failed close falls back to closing this window, and logs when that fails too", async () => {
    const p = makePage(new Bus(), { answers: { close_overlay_windows: () => Promise.reject("Lock error: poisoned") } });
    await ready(p);
    p.closeOwnWindow.mockRejectedValueOnce("no window");
    await p.session.cancelSelection();
    expect(p.closeOwnWindow).toHaveBeenCalledTimes(1);
    expect(p.log.error.mock.calls).toEqual([
      ["Failed to close all overlay windows:", "Lock error: poisoned"],
      ["Failed to close current overlay window:", "no window"],
    ]);
  });

  it("the editor's close sends region-cancelled with or without restoreMainWindow false", async () => {
    const bus = new Bus();
    const p = makePage(bus);
    await ready(p);
    p.session.onEditorClose({ stayInBackground: true });
    await settle();
    p.session.onEditorClose();
    await settle();
    expect(bus.events("region-cancelled")).toEqual([{ restoreMainWindow: false }, {}]);
    expect(p.names().filter((n) => n === "close_overlay_windows")).toHaveLength(2);
  });
});

describe("drag and click", () => {
  it.each([
    // At scale 1, 5 page px show a rectangle but the release is a click; at scale 2 they are 10 desktop px: a drag.
    [1, { innerWidth: 1920, innerHeight: 1080 }, "click"],
    [2, { innerWidth: 960, innerHeight: 540 }, "drag"],
  ])("scale %d: 5 px of movement", async (_s, viewport, outcome) => {
    const bus = new Bus();
    const p = makePage(bus, { viewport, answers: { get_overlay_window_info: placementAnswer(1920, 1080), get_window_at_point: () => ({ x: 0, y: 0, width: 300, height: 200 }) } });
    await ready(p);
    p.session.handlePress({ x: 100, y: 100 });
    p.session.handleMove({ x: 104, y: 104 });
    expect(p.session.getState().dragging).toBe(false);
    p.session.handleMove({ x: 105, y: 105 });
    expect(p.session.getState().dragging).toBe(true);
    await p.session.handleRelease({ x: 105, y: 105 });
    await settle();
    const s = p.session.getState();
    if (outcome === "click") {
      expect(p.names()).toContain("get_elements_at_point");
      expect(s.editRegion).toEqual({ x: 0, y: 0, width: 300, height: 200 });
      expect(s.shownRegion).toBeNull();
    } else {
      expect(p.names()).not.toContain("get_elements_at_point");
      expect(s.editRegion).toEqual({ x: 100, y: 100, width: 5, height: 5 });
    }
  });

  it("a drag inside the monitor opens the editor over exactly that region (page pixels at scale 2)", async () => {
    const p = makePage(new Bus(), { viewport: { innerWidth: 960, innerHeight: 540 }, answers: { get_overlay_window_info: placementAnswer(1920, 1080, 1920, 0) } });
    await ready(p);
    p.session.handlePress({ x: 50, y: 50 });
    p.session.handleMove({ x: 250, y: 200 });
    expect(p.session.getState().shownRegion).toEqual({ x: 50, y: 50, width: 200, height: 150 });
    await p.session.handleRelease({ x: 250, y: 200 });
    expect(p.session.getState()).toMatchObject({ editRegion: { x: 50, y: 50, width: 200, height: 150 }, dragging: false });
    p.session.onEditorRegionChange({ x: 60, y: 60, width: 100, height: 100 });
    expect(p.session.getState().shownRegion).toEqual({ x: 60, y: 60, width: 100, height: 100 });
    // While editing, presses on the surface do nothing.
    expect(p.session.getState().editRegion).not.toBeNull();
    p.session.handlePress({ x: 5, y: 5 });
    expect(p.session.getState().editRegion).toEqual({ x: 60, y: 60, width: 100, height: 100 });
  });

  it("a finished drag with no height on this monitor opens nothing", async () => {
    const p = makePage(new Bus());
    await ready(p);
    p.session.handlePress({ x: 10, y: 10 });
    await p.session.handleRelease({ x: 300, y: 10 });
    expect(p.session.getState().editRegion).toBeNull();
  });

  it("moves within one frame go out as one drag-move carrying the latest point; the release flushes the last", async () => {
    const bus = new Bus();
    const p = makePage(bus);
    await ready(p);
    p.session.handlePress({ x: 10, y: 10 });
    for (const x of [12, 20, 30, 40]) p.session.handleMove({ x, y: 10 });
    p.runFrames();
    p.session.handleMove({ x: 50, y: 60 });
    await settle();
    await p.session.handleRelease({ x: 50, y: 60 });
    expect(bus.events("overlay-drag-move")).toEqual([
      { startX: 10, startY: 10, currentX: 40, currentY: 10 },
      { startX: 10, startY: 10, currentX: 50, currentY: 60 },
    ]);
    p.runFrames();
    p.runFrames();
    expect(bus.events("overlay-drag-move")).toHaveLength(2);
  });

  it("the pressing overlay's own echoed move, older than the pointer, does not pull its rectangle back", async () => {
    const bus = new Bus();
    const p = makePage(bus);
    await ready(p);
    p.session.handlePress({ x: 100, y: 100 });
    p.session.handleMove({ x: 200, y: 180 });
    p.runFrames();
    p.session.handleMove({ x: 500, y: 400 });
    await settle();
    bus.emit("overlay", "overlay-drag-move", { startX: 100, startY: 100, currentX: 200, currentY: 180 });
    expect(p.session.getState().shownRegion).toEqual({ x: 100, y: 100, width: 400, height: 300 });
  });

  it("a drag across two monitors shows each part on its own overlay and asks one capture", async () => {
    const bus = new Bus();
    const left = makePage(bus, { label: "overlay", answers: { get_overlay_window_info: placementAnswer(1920, 1080, 0, 0) } });
    const right = makePage(bus, { label: "overlay-1", answers: { get_overlay_window_info: placementAnswer(1280, 1024, 1920, 0) }, viewport: { innerWidth: 1280, innerHeight: 1024 } });
    await ready(left);
    await ready(right);
    left.session.handlePress({ x: 1800, y: 100 });
    left.session.handleMove({ x: 2020, y: 300 }); // beyond its viewport: the same formula
    left.runFrames();
    await settle();
    expect(left.session.getState().shownRegion).toEqual({ x: 1800, y: 100, width: 120, height: 200 });
    expect(right.session.getState()).toMatchObject({ dragging: true, shownRegion: { x: 0, y: 100, width: 100, height: 200 } });
    await left.session.handleRelease({ x: 1921, y: 300 });
    await settle();
    expect(bus.emitted.map((e) => e.event)).toEqual(["overlay-drag-start", "overlay-drag-move", "overlay-drag-end"]);
    expect(left.calls.filter((c) => c.name === "capture_region_to_app").map((c) => c.args)).toEqual([
      { x: 1800, y: 100, width: 121, height: 200, copyToCb: true },
    ]);
    expect(right.session.getState()).toMatchObject({ dragging: false, shownRegion: null });
  });

  it("a rejected cross-monitor capture is logged and closes the overlays", async () => {
    const p = makePage(new Bus(), { answers: { capture_region_to_app: () => Promise.reject("Invalid region size") } });
    await ready(p);
    await p.session.finishSelection({ x: 1900, y: 0, width: 40.4, height: 0.2 });
    await settle();
    expect(p.calls.find((c) => c.name === "capture_region_to_app")!.args).toEqual({ x: 1900, y: 0, width: 40, height: 1, copyToCb: true });
    expect(p.log.error).toHaveBeenCalledWith("Cross-monitor region capture failed:", "Invalid region size");
    expect(p.names().at(-1)).toBe("close_overlay_windows");
  });

  it("a click snaps to the window behind a maximised one; hover boxes it the same way", async () => {
    const list = [
      { id: 1, title: "Max", x: 0, y: 0, width: 1920, height: 1050 },
      { id: 2, title: "<b>xterm</b>", x: 100, y: 80, width: 484, height: 316 },
    ];
    const p = makePage(new Bus(), { answers: { get_elements_at_point: () => list } });
    await ready(p);
    p.session.handleMove({ x: 200, y: 200 });
    await vi.advanceTimersByTimeAsync(20);
    await settle();
    expect(p.session.getState().detected.map((d) => d.name)).toEqual(["<b>xterm</b>"]);
    p.session.handlePress({ x: 200, y: 200 });
    await p.session.handleRelease({ x: 202, y: 201 });
    await settle();
    expect(p.session.getState().editRegion).toEqual({ x: 100, y: 80, width: 484, height: 316 });
    expect(p.session.getState().shownRegion).toEqual({ x: 100, y: 80, width: 484, height: 316 });
  });

  it("a click whose lookups fail logs, sends drag-end and stays open for another try", async () => {
    const bus = new Bus();
    const p = makePage(bus, { answers: { get_elements_at_point: () => Promise.reject("xprop"), get_window_at_point: () => Promise.reject("No window found at this position") } });
    await ready(p);
    p.session.handlePress({ x: 5, y: 5 });
    await p.session.handleRelease({ x: 5, y: 5 });
    await settle();
    expect(p.log.error.mock.calls).toEqual([
      ["Element detection error:", "xprop"],
      ["Click snap failed to resolve a target:", "No window found at this position"],
    ]);
    expect(bus.events().at(-1)).toBe("overlay-drag-end");
    expect(p.session.getState()).toMatchObject({ editRegion: null, dragging: false });
    expect(p.names()).not.toContain("close_overlay_windows");
  });
});

describe("a new session on a reused window", () => {
  // A page of session `id` whose drag has opened its quick editor.
  const editorOpenIn = async (id: number) => {
    const bus = new Bus();
    const p = makePage(bus);
    await ready(p);
    bus.emit("native", "overlay-screenshot-ready", { sessionId: id });
    await settle();
    p.session.handlePress({ x: 10, y: 10 });
    p.session.handleMove({ x: 300, y: 300 });
    await p.session.handleRelease({ x: 300, y: 300 });
    return { bus, p };
  };

  it("a new session id wipes every piece of state; the same id only fetches the slice again", async () => {
    const { bus, p } = await editorOpenIn(1);
    expect(p.session.getState().editRegion).not.toBeNull();

    const n = p.calls.length;
    bus.emit("native", "overlay-screenshot-ready", { sessionId: 1 });
    await settle();
    expect(p.names().slice(n)).toEqual(["get_overlay_screenshot"]);
    expect(p.session.getState().editRegion).not.toBeNull();

    p.answers.get_overlay_mode = () => "scrolling";
    const m = p.calls.length;
    bus.emit("native", "overlay-screenshot-ready", { sessionId: 2 });
    expect(p.session.getState()).toMatchObject({ editRegion: null, shownRegion: null, revealed: false, ready: false, background: null, detected: [] });
    await settle();
    expect(p.names().slice(m).sort()).toEqual(["get_overlay_mode", "get_overlay_screenshot", "get_overlay_window_info"]);
    expect(p.session.getState()).toMatchObject({ scrolling: true, ready: true, revealed: true });
    // The old drag is gone: a release does nothing.
    await p.session.handleRelease({ x: 1, y: 1 });
    expect(p.names().slice(m)).toHaveLength(3);
  });

  it("a hidden window shows nothing until a session comes, and that session starts afresh even under the same id", async () => {
    const { bus, p } = await editorOpenIn(1);
    expect(p.session.getState()).toMatchObject({ revealed: true });
    expect(p.session.getState().editRegion).not.toBeNull();

    bus.emit("native", "overlay-window-hidden", {});
    expect(p.session.getState()).toMatchObject({ editRegion: null, shownRegion: null, revealed: false, background: null });
    await settle();
    // Nothing is asked while it is off screen; what the old session had under way is dropped.
    const n = p.calls.length;
    await p.session.handleRelease({ x: 1, y: 1 });
    expect(p.calls.length).toBe(n);

    bus.emit("native", "overlay-screenshot-ready", { sessionId: 1 });
    await settle();
    expect(p.names().slice(n).sort()).toEqual(["get_overlay_mode", "get_overlay_screenshot", "get_overlay_window_info"]);
    expect(p.session.getState()).toMatchObject({ revealed: true, editRegion: null });
  });
});

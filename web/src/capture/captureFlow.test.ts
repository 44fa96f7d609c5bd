import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CaptureFlow, WINDOW_CAPTURE_SETTLE_MS, autoSaveFileStem, autoSaveQuality, type CaptureFlowDeps, type CaptureFlowInputs } from "./captureFlow";
import { makeLinuxCaptureProfile } from "../store/platformProfile";
import { CAPTURE_SETTINGS_DEFAULTS, type CaptureSettings } from "../editor/export/captureSettings";
import type { EventHandler } from "../shell";
import type { NewScreenshot, Screenshot } from "../model/screenshot";

interface Harness {
  flow: CaptureFlow;
  deps: CaptureFlowDeps;
  inputs: CaptureFlowInputs;
  calls: { name: string; args?: Record<string, unknown> }[];
  added: NewScreenshot[];
  copies: unknown[];
  alerts: string[];
  settings: CaptureSettings;
  handlers: Map<string, EventHandler>;
  thumbs: [string, string][];
  selector: boolean[];
  /** Library ids granted so far, as the library grants each once. */
  claimed: Set<string>;
  /** What the shell answers for the main window's visibility. */
  mainVisible: boolean;
  answer: (name: string, args?: Record<string, unknown>) => unknown;
}

const LIBRARY_IMAGES = "/home/u/.local/share/com.vorn.screenshot/library/images";

const result = (bytes: number, extra: Record<string, unknown> = {}) => ({
  data: Array.from({ length: bytes }, (_, i) => i % 256),
  width: 40,
  height: 30,
  ...extra,
});

function harness(): Harness {
  const h = {
    calls: [],
    added: [],
    copies: [],
    alerts: [],
    settings: { ...CAPTURE_SETTINGS_DEFAULTS },
    handlers: new Map(),
    thumbs: [],
    selector: [],
    claimed: new Set<string>(),
    mainVisible: true,
    answer: (name: string) => (name === "capture_screen" || name === "capture_window" ? result(10) : null),
  } as unknown as Harness;
  const target = new EventTarget();
  h.deps = {
    invoke: vi.fn(async (name: string, args?: Record<string, unknown>) => {
      h.calls.push({ name, args });
      const a = h.answer(name, args);
      if (a instanceof Error) throw a.message;
      return a;
    }),
    subscribe: (event, handler) => {
      h.handlers.set(event, handler);
      return { dispose: () => h.handlers.delete(event), ready: Promise.resolve(true) };
    },
    target: target as unknown as Window,
    watchWindowSelectorRequests: () => () => {},
    readCaptureSettings: async () => ({ ...h.settings }),
    copyImageToClipboard: async (img) => {
      h.copies.push(img);
    },
    readFile: async () => new Uint8Array([9, 9]),
    fetchCaptureBytes: async (url) => {
      h.calls.push({ name: "fetch", args: { url } });
      const a = h.answer("fetch", { url });
      if (a instanceof Error) throw a.message;
      return a as Uint8Array;
    },
    writeImageToClipboard: async (bytes) => {
      h.calls.push({ name: "write_image_to_clipboard", args: { data: bytes } });
      const a = h.answer("write_image_to_clipboard", { data: bytes });
      if (a instanceof Error) throw a.message;
    },
    parkBytes: async (bytes) => {
      h.calls.push({ name: "park", args: { bytes } });
      return "vorn://localhost/__capture/7";
    },
    claimLibraryFile: async (id, path) => {
      const ok = typeof id === "string" && path === `${LIBRARY_IMAGES}/${id}.png` && !h.claimed.has(id);
      if (!ok) return null;
      h.claimed.add(id as string);
      return { id: id as string, path: path as string };
    },
    report: vi.fn(),
    alert: (t) => h.alerts.push(t),
    bringToFront: vi.fn(async () => {}),
    hideMainWindow: vi.fn(async () => {}),
    isMainWindowVisible: vi.fn(async () => h.mainVisible),
    exportCaptureSurface: () => "data:image/png;base64,AAAA",
    exportThumbnail: () => "data:image/png;base64,TTTT",
    nextFrame: async () => {},
    now: () => Date.now(),
    perfNow: () => Date.now(),
    newId: () => `id-${h.added.length + 1}`,
    objectUrl: () => "blob:vorn://localhost/x",
    assetUrl: (p) => `asset://localhost/${p}`,
    timeText: () => "10:00:00",
    userAgent: () => "Mozilla/5.0 (X11; Linux x86_64)",
    // The large-capture rule on a small threshold, so its buffers cost nothing to build.
    profile: makeLinuxCaptureProfile(8_000),
    sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
  };
  h.flow = new CaptureFlow(h.deps, (v) => h.selector.push(v));
  h.inputs = {
    isActiveView: true,
    stageRef: { current: {} },
    image: null,
    dimensions: { width: 800, height: 600 },
    activeScreenshot: null,
    annotations: [],
    captureMode: "fullscreen",
    isInteractionLocked: () => false,
    addScreenshot: (s) => h.added.push(s),
    updateScreenshotThumbnail: (id, url) => h.thumbs.push([id, url]),
    setCaptureMode: vi.fn(),
  };
  h.flow.inputs = h.inputs;
  return h;
}

const names = (h: Harness) => h.calls.map((c) => c.name);
const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 11, 14, 5, 30, 12));
  for (const k of ["info", "warn", "error"] as const) vi.spyOn(console, k).mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
});

describe("hotkey requests", () => {
  it("drops a window-picker repeat inside 600 ms but not another mode or a later request", async () => {
    const h = harness();
    h.flow.listen();
    const fire = (mode: string) => h.handlers.get("shortcut-triggered")!({ event: "shortcut-triggered", payload: mode });
    await settle();
    h.calls.length = 0;
    fire("window");
    await vi.advanceTimersByTimeAsync(300);
    fire("window");
    await vi.advanceTimersByTimeAsync(100);
    fire("region");
    await vi.advanceTimersByTimeAsync(300);
    fire("window");
    await settle();
    expect(h.selector).toEqual([true, true]);
    expect(names(h).filter((n) => n.startsWith("start_"))).toEqual(["start_region_selection"]);
    expect(h.inputs.setCaptureMode).toHaveBeenCalledTimes(3);
  });

  it("sends every selector request on: the session tells a duplicate from the next session (Escape, then the hotkey)", async () => {
    const h = harness();
    h.flow.listen();
    const fire = (mode: string) => h.handlers.get("shortcut-triggered")!({ event: "shortcut-triggered", payload: mode });
    await settle();
    h.calls.length = 0;
    fire("region");
    await vi.advanceTimersByTimeAsync(300);
    fire("region");
    fire("scrolling");
    await vi.advanceTimersByTimeAsync(100);
    fire("scrolling");
    await settle();
    const starts = names(h).filter((n) => n.startsWith("start_"));
    expect(starts).toEqual(["start_region_selection", "start_region_selection", "start_scrolling_selection", "start_scrolling_selection"]);
  });

  it("takes every all-screens and monitor request, each in order, also one while the last still runs", async () => {
    const h = harness();
    let n = 0;
    h.answer = (name) => (name === "capture_screen" ? result(10, { width: 40 + ++n }) : null);
    h.flow.listen();
    const fire = (mode: string) => h.handlers.get("shortcut-triggered")!({ event: "shortcut-triggered", payload: mode });
    await settle();
    // Launches the moment the capture before is in: well inside the repeat window of a held key.
    for (const [mode, gap] of [["fullscreen", 0], ["fullscreen", 250], ["fullscreen", 5], ["monitor", 100], ["monitor", 100]] as const) {
      await vi.advanceTimersByTimeAsync(gap);
      fire(mode);
    }
    await settle();
    expect(h.calls.filter((c) => c.name === "capture_screen").map((c) => c.args?.mode)).toEqual(["fullscreen", "fullscreen", "fullscreen", "monitor", "monitor"]);
    expect(h.added.map((s) => [s.width, s.captureMode])).toEqual([
      [41, "fullscreen"],
      [42, "fullscreen"],
      [43, "fullscreen"],
      [44, "monitor"],
      [45, "monitor"],
    ]);
  });

  it("asks for the launch mode once listening and runs it", async () => {
    const h = harness();
    h.answer = (name) => (name === "take_initial_capture_mode" ? "window" : null);
    h.flow.listen();
    await settle();
    expect(names(h)).toEqual(["take_initial_capture_mode"]);
    expect(h.selector).toEqual([true]);
    // The selector brings the main window forward itself, once its previews are taken.
    expect(h.deps.bringToFront).not.toHaveBeenCalled();
  });

  it("a selector closed without a choice leaves the main window as the window hotkey found it", async () => {
    for (const [visible, hides] of [[false, 1], [true, 0]] as const) {
      const h = harness();
      h.mainVisible = visible;
      h.flow.requestMode("window");
      expect(h.selector).toEqual([true]);
      h.flow.cancelWindowSelector();
      await settle();
      expect(h.selector).toEqual([true, false]);
      expect(h.deps.hideMainWindow).toHaveBeenCalledTimes(hides);
    }
    // A choice made keeps the window for the capture's result.
    const h = harness();
    h.mainVisible = false;
    h.flow.requestMode("window");
    h.flow.handleWindowSelect(9);
    h.flow.cancelWindowSelector();
    await settle();
    expect(h.deps.hideMainWindow).toHaveBeenCalledTimes(1); // the capture's own hide only
  });
});

describe("screen capture", () => {
  it("waits the configured delay before capturing; a window capture never waits", async () => {
    const h = harness();
    h.settings.captureDelay = 3;
    h.flow.handleCapture();
    await vi.advanceTimersByTimeAsync(2999);
    expect(names(h)).not.toContain("capture_screen");
    await vi.advanceTimersByTimeAsync(1);
    expect(h.calls.find((c) => c.name === "capture_screen")?.args).toEqual({ mode: "fullscreen", copyToCb: true, restoreWindow: true });

    // A window capture waits only for our own window to leave the screen.
    h.calls.length = 0;
    h.flow.handleWindowSelect(77);
    await vi.advanceTimersByTimeAsync(WINDOW_CAPTURE_SETTLE_MS - 1);
    expect(h.deps.hideMainWindow).toHaveBeenCalledTimes(1);
    expect(h.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(h.calls[0]).toEqual({ name: "capture_window", args: { windowId: 77 } });
    expect(h.deps.bringToFront).toHaveBeenCalled();
  });

  it("a failed window capture brings the main window back", async () => {
    const h = harness();
    h.answer = (name) => (name === "capture_window" ? new Error("Window 5 not found") : null);
    h.flow.handleWindowSelect(5);
    await vi.advanceTimersByTimeAsync(WINDOW_CAPTURE_SETTLE_MS);
    await settle();
    expect(h.alerts).toEqual(["Window capture failed: Window 5 not found"]);
    expect(h.deps.bringToFront).toHaveBeenCalled();
  });

  it("adds the result with its fields and copies it at once through the native writer", async () => {
    const h = harness();
    h.inputs.captureMode = "monitor";
    h.flow.handleCapture();
    await settle();
    expect(h.added).toHaveLength(1);
    const s = h.added[0];
    expect(s).toMatchObject({ id: "id-1", name: "Screenshot 10:00:00", width: 40, height: 30, captureMode: "monitor", capturePlatform: "linux", dataUrl: "blob:vorn://localhost/x" });
    expect(s.originalBytes).toHaveLength(10);
    expect(Array.from(h.calls.find((c) => c.name === "write_image_to_clipboard")?.args?.data as Uint8Array)).toEqual(result(10).data);
    expect(h.copies).toEqual([]);
  });

  it("fetches bytes named by URL once, and a capture the native side copied is not copied again", async () => {
    const h = harness();
    h.answer = (name) =>
      name === "capture_screen"
        ? { bytesUrl: "vorn://localhost/__capture/3", width: 40, height: 30, skipInitialClipboardCopy: true }
        : name === "fetch"
          ? new Uint8Array([1, 2, 3])
          : null;
    h.flow.handleCapture();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.calls.filter((c) => c.name === "fetch").map((c) => c.args)).toEqual([{ url: "vorn://localhost/__capture/3" }]);
    expect(h.added).toHaveLength(1);
    expect(h.added[0]).toMatchObject({ width: 40, height: 30, captureMode: "fullscreen", dataUrl: "blob:vorn://localhost/x" });
    expect(Array.from(h.added[0].originalBytes!)).toEqual([1, 2, 3]);
    expect(h.added[0]).not.toHaveProperty("bytesUrl");
    expect(names(h)).not.toContain("write_image_to_clipboard");
    expect(h.copies).toEqual([]);
    // Restored all the same: only a hand-off that asks keeps the window where it is.
    expect(h.deps.bringToFront).toHaveBeenCalled();
  });

  it("alerts missing data when the named bytes are gone", async () => {
    const h = harness();
    h.answer = (name) => (name === "fetch" ? new Error("The capture's image is no longer held") : null);
    h.flow.takeInCaptureResult({ bytesUrl: "vorn://localhost/__capture/9", width: 4, height: 4 }, "native-selector");
    await settle();
    expect(h.alerts).toEqual(["Capture failed: missing image data."]);
    expect(h.added).toEqual([]);
  });

  it("a result whose library file the native side wrote becomes that record, holding no second copy", async () => {
    const id = "0a1b2c3d-0000-4000-8000-000000000001";
    const file = `${LIBRARY_IMAGES}/${id}.png`;
    const cases: [string, Record<string, unknown>, Partial<NewScreenshot> | null][] = [
      ["sound", { libraryId: id, libraryPath: file }, { id, originalFilePath: file }],
      // A path that is not that id's library file is never followed, nor copied in.
      ["forged path", { libraryId: id, libraryPath: `/home/u/Pictures/library/images/${id}.png` }, null],
      ["path only", { libraryPath: file }, null],
    ];
    for (const [what, extra, want] of cases) {
      const h = harness();
      h.answer = (name) => (name === "fetch" ? new Uint8Array([1, 2, 3]) : null);
      h.flow.takeInCaptureResult({ bytesUrl: "vorn://localhost/__capture/3", width: 4, height: 4, ...extra }, "fullscreen");
      await settle();
      expect(h.added, what).toHaveLength(1);
      const r = h.added[0];
      if (want) {
        expect(r, what).toMatchObject({ ...want, dataUrl: "blob:vorn://localhost/x" });
        expect(r, what).not.toHaveProperty("originalBytes");
      } else {
        expect(r.id, what).toBe("id-1");
        expect(r.originalFilePath, what).toBeUndefined();
        expect(Array.from(r.originalBytes!), what).toEqual([1, 2, 3]);
      }
    }
    // Granted once: the same id handed over again is a capture of its own, not a second record.
    const twice = harness();
    twice.answer = (name) => (name === "fetch" ? new Uint8Array([1, 2, 3]) : null);
    for (let i = 0; i < 2; i += 1) {
      twice.flow.takeInCaptureResult({ bytesUrl: "vorn://localhost/__capture/3", width: 4, height: 4, libraryId: id, libraryPath: file }, "fullscreen");
      await settle();
    }
    expect(twice.added.map((r) => [r.id, r.originalFilePath ?? null])).toEqual([[id, file], ["id-2", null]]);
    // Its bytes gone from the native side: the record reads the library's file.
    const h = harness();
    h.answer = (name) => (name === "fetch" ? new Error("The capture's image is no longer held") : null);
    h.flow.takeInCaptureResult({ bytesUrl: "vorn://localhost/__capture/9", width: 4, height: 4, libraryId: id, libraryPath: file }, "fullscreen");
    await settle();
    expect(h.alerts).toEqual([]);
    expect(h.added[0]).toMatchObject({ id, originalFilePath: file, dataUrl: `asset://localhost/${file}` });
  });

  it("keeps the image of a hand-off past the bounds and never takes its annotations", async () => {
    const mark = (extra: Record<string, unknown>) => ({ id: "a", type: "text", x: 1, y: 2, strokeColor: "#000", strokeWidth: 1, fillColor: "none", ...extra });
    const cases: [string, unknown][] = [
      ["a text past the bounds", [mark({ text: "y".repeat(100_001) })]],
      ["a point list past the bounds", [mark({ type: "freehand", points: new Array(200_002).fill(1) })]],
      ["a number that is not finite", [mark({ x: Number.NaN })]],
      ["a number past the range", [mark({ width: 1e12 })]],
      ["an unknown type", [mark({ type: "script" })]],
      ["a nested object", [mark({ style: { a: 1 } })]],
      ["too many annotations", Array.from({ length: 10_001 }, (_, i) => mark({ id: `a${i}` }))],
      ["too much text in all", Array.from({ length: 11 }, (_, i) => mark({ id: `a${i}`, text: "y".repeat(100_000) }))],
    ];
    for (const [what, annotations] of cases) {
      const h = harness();
      h.flow.takeInCaptureResult({ ...result(4), annotations, annotationCoordinateSpace: "image-local" }, "native-selector");
      await settle();
      expect(h.added, what).toHaveLength(1);
      expect(h.added[0].annotations, what).toEqual([]);
    }
    // Within the bounds the marks come in.
    const h = harness();
    h.flow.takeInCaptureResult({ ...result(4), annotations: [mark({ text: "y".repeat(100_000) })] }, "native-selector");
    await settle();
    expect(h.added[0].annotations).toHaveLength(1);
  });

  it("alerts a failed capture once with the mode's words and counts it", async () => {
    const h = harness();
    h.answer = () => new Error("No monitors found");
    h.flow.handleCapture();
    await settle();
    expect(h.alerts).toEqual(["Failed to capture all screens: No monitors found"]);
    expect(h.deps.report).toHaveBeenCalledWith("capture_failed");
    expect(h.added).toEqual([]);
  });

  it.each([
    [{ width: 0, height: 10, data: [1] }, "Capture failed: invalid image dimensions."],
    [{ width: 10, height: 10 }, "Capture failed: missing image data."],
    [{ width: 10, height: 10, data: [] }, "Capture failed: received empty image data."],
  ])("refuses %j", (bad, message) => {
    const h = harness();
    h.flow.takeInCaptureResult(bad, "fullscreen");
    expect(h.alerts).toEqual([message]);
    expect(h.added).toEqual([]);
    expect(h.deps.report).not.toHaveBeenCalled();
  });
});

describe("first copy timing", () => {
  it("puts off the page copy of a large all-screens capture by 1200 ms, but not when it came natively", async () => {
    const h = harness();
    const big = { width: 10, height: 10, data: new Uint8Array(9_000) };
    h.flow.takeInCaptureResult(big, "fullscreen");
    expect(h.added).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1199);
    expect(names(h)).not.toContain("write_image_to_clipboard");
    await vi.advanceTimersByTimeAsync(1);
    expect(names(h)).toContain("write_image_to_clipboard");

    const h2 = harness();
    h2.flow.takeInCaptureResult(big, "native-selector");
    await settle();
    expect(names(h2)).toContain("write_image_to_clipboard");
    expect(h2.added[0].captureMode).toBe("region");
  });

  it("a newer deferral cancels the older one", async () => {
    const h = harness();
    h.flow.takeInCaptureResult({ width: 1, height: 1, data: new Uint8Array(8_001) }, "fullscreen");
    await vi.advanceTimersByTimeAsync(600);
    h.flow.takeInCaptureResult({ width: 1, height: 1, data: new Uint8Array(8_002) }, "fullscreen");
    await vi.advanceTimersByTimeAsync(5000);
    const copies = h.calls.filter((c) => c.name === "write_image_to_clipboard");
    expect(copies.map((c) => (c.args!.data as Uint8Array).length)).toEqual([8_002]);
  });

  it("keeps the quick editor's clipboard and window for a hand-off", async () => {
    const h = harness();
    h.flow.takeInCaptureResult(
      {
        data: `data:image/png;base64,${btoa("png")}`,
        width: 100,
        height: 50,
        annotations: [{ id: "a", type: "rectangle", x: 1, y: 2, width: 3, height: 4 }],
        annotationCoordinateSpace: "image-local",
        skipInitialClipboardCopy: true,
        suppressMainWindowRestore: true,
      },
      "native-selector",
    );
    await vi.advanceTimersByTimeAsync(10_000);
    expect(names(h)).not.toContain("write_image_to_clipboard");
    expect(h.copies).toEqual([]);
    expect(h.deps.bringToFront).not.toHaveBeenCalled();
    expect(console.info).toHaveBeenCalledWith("[capture/native-selector] clipboard_preserved");
    // Moved from image-local onto the centred image: (800-100)/2, (600-50)/2.
    expect(h.added[0].annotations![0]).toMatchObject({ x: 351, y: 277 });
  });

  it("a scrolling result from the page event is copied from its file after 7000 ms and auto-saved from it", async () => {
    const h = harness();
    h.settings = { ...h.settings, autoSave: true, savePath: "/home/u/shots", imageFormat: "jpg", imageQuality: 250.4 };
    const detail: Partial<Screenshot> = { id: "s1", name: "Scroll", dataUrl: "blob:x", width: 5, height: 900, timestamp: new Date(2026, 11, 14, 0, 30, 0).getTime(), captureMode: "scrolling", capturePlatform: "linux", originalFilePath: "/tmp/vorn-screenshot-captures/scroll-1.png" };
    h.flow.listen();
    (h.deps.target as unknown as EventTarget).dispatchEvent(new CustomEvent("screenshot-captured", { detail }));
    await settle();
    expect(h.added).toEqual([detail]);
    expect(h.calls.find((c) => c.name === "auto_save_image")?.args).toEqual({
      sourcePath: "/tmp/vorn-screenshot-captures/scroll-1.png",
      bytes: null,
      bytesUrl: null,
      dir: "/home/u/shots",
      fileStem: "vornscreenshot_2026-12-14_00-30-00",
      format: "jpg",
      quality: 100,
    });
    await vi.advanceTimersByTimeAsync(6999);
    expect(names(h)).not.toContain("write_image_to_clipboard");
    await vi.advanceTimersByTimeAsync(1);
    expect(h.calls.find((c) => c.name === "write_image_to_clipboard")?.args).toEqual({ data: new Uint8Array([9, 9]) });
  });

  it("auto-saves a capture's bytes as a raw body named by URL, never as a number list", async () => {
    const h = harness();
    h.settings = { ...h.settings, autoSave: true, savePath: "/home/u/shots", imageFormat: "png" };
    h.flow.takeInCaptureResult(result(4), "window");
    await settle();
    expect(h.calls.find((c) => c.name === "park")?.args).toEqual({ bytes: new Uint8Array([0, 1, 2, 3]) });
    expect(h.calls.find((c) => c.name === "auto_save_image")?.args).toMatchObject({ sourcePath: null, bytes: null, bytesUrl: "vorn://localhost/__capture/7" });
  });

  it("does not auto-save without a folder", async () => {
    const h = harness();
    h.settings = { ...h.settings, autoSave: true, savePath: "" };
    h.flow.takeInCaptureResult(result(4), "window");
    await settle();
    expect(names(h)).not.toContain("auto_save_image");
  });
});

describe("re-copy and thumbnail after edits", () => {
  const active = (id: string): Screenshot => ({ id, name: id, dataUrl: "blob:x", timestamp: 1, width: 10, height: 10, annotations: [] });

  it("a change of screenshot alone schedules nothing; the next new list re-copies after 80 ms and thumbnails after 90 ms", async () => {
    const h = harness();
    h.inputs.image = {};
    h.inputs.activeScreenshot = { ...active("a"), thumbnailDataUrl: "data:x" };
    h.flow.annotationsChanged();
    await vi.advanceTimersByTimeAsync(500);
    expect(h.copies).toEqual([]);
    expect(h.thumbs).toEqual([]);

    h.inputs.annotations = [];
    h.flow.annotationsChanged();
    await vi.advanceTimersByTimeAsync(79);
    expect(h.copies).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.copies).toEqual([{ dataUrl: "data:image/png;base64,AAAA", pngBytes: expect.any(Uint8Array), sourceFilePath: null }]);
    expect(h.thumbs).toEqual([]);
    await vi.advanceTimersByTimeAsync(10);
    expect(h.thumbs).toEqual([["a", "data:image/png;base64,TTTT"]]);
  });

  it("timers that fire while an annotation is dragged do nothing", async () => {
    const h = harness();
    let locked = false;
    h.inputs.isInteractionLocked = () => locked;
    h.inputs.image = {};
    h.inputs.activeScreenshot = { ...active("a"), thumbnailDataUrl: "data:x" };
    h.flow.annotationsChanged();
    h.flow.annotationsChanged();
    locked = true;
    await vi.advanceTimersByTimeAsync(200);
    expect(h.copies).toEqual([]);
    expect(h.thumbs).toEqual([]);
  });

  it("makes the first thumbnail 400 ms after the image loads, 6000 ms for a scrolling capture", async () => {
    const h = harness();
    h.inputs.image = {};
    h.inputs.activeScreenshot = active("r");
    h.flow.thumbnailInputsChanged();
    await vi.advanceTimersByTimeAsync(399);
    expect(h.thumbs).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.thumbs).toEqual([["r", "data:image/png;base64,TTTT"]]);

    h.thumbs.length = 0;
    h.inputs.activeScreenshot = { ...active("s"), captureMode: "scrolling", capturePlatform: "linux" };
    h.flow.thumbnailInputsChanged();
    await vi.advanceTimersByTimeAsync(5999);
    expect(h.thumbs).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.thumbs).toEqual([["s", "data:image/png;base64,TTTT"]]);
  });

  it("throttles interaction thumbnails to one per 90 ms", async () => {
    const h = harness();
    h.inputs.image = {};
    h.inputs.activeScreenshot = active("a");
    h.flow.handleAnnotationInteraction();
    await settle();
    h.flow.handleAnnotationInteraction();
    await settle();
    await vi.advanceTimersByTimeAsync(90);
    h.flow.handleAnnotationInteraction();
    await settle();
    expect(h.thumbs).toHaveLength(2);
  });

  it("cancels a pending deferred copy on dispose", async () => {
    const h = harness();
    h.flow.takeInCaptureResult({ width: 1, height: 1, data: new Uint8Array(8_001) }, "fullscreen");
    h.flow.dispose();
    await vi.advanceTimersByTimeAsync(5000);
    expect(names(h)).not.toContain("write_image_to_clipboard");
  });
});

describe("auto-save helpers", () => {
  it("names the file by the local date and time and clamps quality", () => {
    expect(autoSaveFileStem(new Date(2026, 11, 14, 5, 30, 12).getTime())).toBe("vornscreenshot_2026-12-14_05-30-12");
    expect([0, 1.4, 99.6, 250, Number.NaN].map(autoSaveQuality)).toEqual([1, 1, 100, 100, 100]);
  });
});

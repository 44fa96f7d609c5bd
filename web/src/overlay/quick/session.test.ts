import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Annotation } from "../../model";
import { composeLayerImages, DECODE_FAILED, exportPixelRatio, handoffRecord, scaleAnnotation } from "./exporting";
import { QuickSession, saveExportedBytes, suffixedFileName, type QuickSessionDeps, type SaveIo } from "./session";

const PNG = "data:image/png;base64,iVBORw0KGgo=";
const BG = "data:image/png;base64,QkFDSw==";

const arrow = {
  id: "a1",
  type: "arrow",
  x: 10,
  y: 20,
  points: [10, 20, 60, 70],
  strokeColor: "#ef4444",
  strokeWidth: 4,
  fillColor: "transparent",
  dash: [10, 5],
} as Annotation;

interface World {
  deps: QuickSessionDeps;
  copies: string[];
  emitted: [string, unknown][];
  alerts: string[];
  closes: unknown[][];
  written: [string, number[], boolean][];
  files: Set<string>;
  exportLayered: ReturnType<typeof vi.fn>;
  annotations: Annotation[];
  loaded: boolean;
}

function world(over: Partial<QuickSessionDeps> = {}, io: Partial<SaveIo> = {}): World {
  const w = {} as World;
  w.copies = [];
  w.emitted = [];
  w.alerts = [];
  w.closes = [];
  w.written = [];
  w.files = new Set();
  w.annotations = [arrow];
  w.loaded = true;
  w.exportLayered = vi.fn(async () => PNG);
  w.deps = {
    getStage: () => ({}) as never,
    isBackgroundLoaded: () => w.loaded,
    getAnnotations: () => w.annotations,
    getRegion: () => ({ x: 100, y: 50, width: 300, height: 200 }),
    pixelRatio: () => 1,
    onClose: (...a: unknown[]) => void w.closes.push(a),
    copyImage: async (img) => void w.copies.push(img.dataUrl),
    emit: async (e, p) => void w.emitted.push([e, p]),
    alert: (t) => void w.alerts.push(t),
    io: {
      getDownloadPath: async (name) => `/home/u/Downloads/${name}`,
      chooseSavePath: async () => "/picked/shot.png",
      writeFile: async (path, bytes, { createNew }) => {
        if (createNew && w.files.has(path)) throw `Failed to write file ${path}: File exists`;
        w.files.add(path);
        w.written.push([path, [...bytes], createNew]);
      },
      ...io,
    },
    onFlags: () => {},
    exportLayered: w.exportLayered as never,
    exportBackground: () => BG,
    now: () => new Date(2026, 11, 15, 9, 5, 7),
    ...over,
  };
  return w;
}

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

describe("live clipboard copy", () => {
  it("a burst of changes makes one copy 80 ms after the last, never on the first key", async () => {
    vi.useFakeTimers();
    const w = world();
    const s = new QuickSession(w.deps);
    s.keyChanged("k0", true);
    await vi.advanceTimersByTimeAsync(200);
    expect(w.copies).toHaveLength(0);
    for (const k of ["k1", "k2", "k3"]) {
      s.keyChanged(k, true);
      await vi.advanceTimersByTimeAsync(50);
    }
    expect(w.copies).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(30);
    expect(w.copies).toEqual([PNG]);
    expect(w.exportLayered).toHaveBeenCalledTimes(1);
    expect(w.exportLayered.mock.calls[0][2]).toBe(true); // has annotations: layered
  });

  it("requests during a running copy fold into exactly one more", async () => {
    vi.useFakeTimers();
    let release!: () => void;
    const w = world({
      copyImage: (img) =>
        new Promise<void>((r) => {
          w.copies.push(img.dataUrl);
          release = r;
        }),
    });
    const s = new QuickSession(w.deps);
    s.keyChanged("k0", true);
    s.keyChanged("k1", true);
    await vi.advanceTimersByTimeAsync(80);
    expect(w.copies).toHaveLength(1);
    for (const k of ["k2", "k3", "k4"]) {
      s.keyChanged(k, true);
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(w.copies).toHaveLength(1); // still one write in flight
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(w.copies).toHaveLength(2);
    release();
    await vi.advanceTimersByTimeAsync(500);
    expect(w.copies).toHaveLength(2);
  });

  it("copies nothing before the image has loaded, nothing empty, and nothing after closing", async () => {
    vi.useFakeTimers();
    const w = world();
    const s = new QuickSession(w.deps);
    s.keyChanged("k0", false);
    s.keyChanged("k1", false);
    s.keyChanged("k1", true); // the arrival of the image alone does not copy
    await vi.advanceTimersByTimeAsync(200);
    expect(w.copies).toHaveLength(0);

    w.exportLayered.mockResolvedValueOnce("data:,");
    s.keyChanged("k2", true);
    await vi.advanceTimersByTimeAsync(80);
    expect(w.copies).toHaveLength(0);
    expect(console.error).toHaveBeenCalledWith("Quick annotate live clipboard sync failed:", expect.anything());

    s.keyChanged("k3", true);
    s.close();
    await vi.advanceTimersByTimeAsync(200);
    expect(w.copies).toHaveLength(0);
  });
});

describe("exports never interleave", () => {
  it("a Copy or Save during a live copy's export starts its own exports only after it, the hand-off's included", async () => {
    vi.useFakeTimers();
    const log: string[] = [];
    const pending: (() => void)[] = [];
    let n = 0;
    const exportLayered = vi.fn(() => {
      const id = ++n;
      log.push(`begin ${id}`);
      return new Promise<string>((r) => pending.push(() => (log.push(`end ${id}`), r(PNG))));
    });
    const w = world({
      exportLayered: exportLayered as never,
      exportBackground: () => (log.push("background"), BG),
    });
    const s = new QuickSession(w.deps);
    s.keyChanged("k0", true);
    s.keyChanged("k1", true);
    await vi.advanceTimersByTimeAsync(80);
    expect(log).toEqual(["begin 1"]);
    const copy = s.copyAndHandOff();
    const save = s.saveImage();
    await vi.advanceTimersByTimeAsync(0);
    expect(log).toEqual(["begin 1"]);
    while (pending.length) {
      pending.shift()!();
      await vi.advanceTimersByTimeAsync(0);
    }
    await copy;
    await save;
    expect(log).toEqual(["begin 1", "end 1", "begin 2", "end 2", "begin 3", "end 3", "background", "background"]);
  });
});

describe("endings", () => {
  it("Copy writes the annotated image, hands off with the restore suppressed, then closes in the background", async () => {
    const w = world();
    await new QuickSession(w.deps).copyAndHandOff();
    expect(w.copies).toEqual([PNG]);
    expect(w.emitted[0][0]).toBe("native-screenshot-captured");
    expect(w.emitted[0][1]).toMatchObject({ data: BG, suppressMainWindowRestore: true });
    expect(w.closes).toEqual([[{ stayInBackground: true }]]);
  });

  it("Save to Downloads writes a new file, hands off with the restore on, and closes", async () => {
    const w = world();
    await new QuickSession(w.deps).saveImage();
    expect(w.written).toEqual([["/home/u/Downloads/vornscreenshot_2026-12-15_09-05-07.png", [137, 80, 78, 71, 13, 10, 26, 10], true]]);
    expect(w.copies).toHaveLength(0); // the clipboard holds what the live copy wrote
    expect(w.emitted[0][1]).toMatchObject({ suppressMainWindowRestore: false });
    expect(w.closes).toEqual([[]]);
  });

  it("a second save in the same second gets the -2 name instead of replacing the first", async () => {
    const w = world();
    const s = new QuickSession(w.deps);
    await s.saveImage();
    await s.saveImage();
    expect(w.written.map((x) => x[0])).toEqual([
      "/home/u/Downloads/vornscreenshot_2026-12-15_09-05-07.png",
      "/home/u/Downloads/vornscreenshot_2026-12-15_09-05-07-2.png",
    ]);
  });

  it.each([
    ["vornscreenshot_2026-12-15_09-05-07.png", 1, "vornscreenshot_2026-12-15_09-05-07.png"],
    ["vornscreenshot_2026-12-15_09-05-07.png", 3, "vornscreenshot_2026-12-15_09-05-07-3.png"],
    ["noextension", 2, "noextension-2"],
  ])("suffix of %s, try %i", (name, n, want) => {
    expect(suffixedFileName(name, n)).toBe(want);
  });

  it("a download fails on other write errors and on running out of names", async () => {
    const io = (err: unknown): SaveIo => ({
      getDownloadPath: async (n) => n,
      chooseSavePath: async () => null,
      writeFile: async () => {
        throw err;
      },
    });
    const bytes = Uint8Array.from([1]);
    await expect(saveExportedBytes({ bytes, fileName: "a.png", destination: "downloads", io: io("Permission denied") })).rejects.toBe("Permission denied");
    await expect(saveExportedBytes({ bytes, fileName: "a.png", destination: "downloads", io: io("x: File exists") })).rejects.toThrow("No free file name");
  });

  it("Save As writes the chosen path; a cancelled dialog keeps the editor open with nothing handed off", async () => {
    const w = world();
    await new QuickSession(w.deps).saveImage("saveAs");
    expect(w.written).toEqual([["/picked/shot.png", expect.any(Array), false]]);
    const c = world({}, { chooseSavePath: async () => null });
    const flags: boolean[] = [];
    c.deps.onFlags = (f) => void flags.push(f.saving);
    await new QuickSession(c.deps).saveImage("saveAs");
    expect([c.written, c.emitted, c.closes, c.alerts]).toEqual([[], [], [], []]);
    expect(flags).toEqual([true, false]);
  });

  it.each([
    ["a write failure", { writeFile: async () => Promise.reject("disk full") }, {}, "Failed to save screenshot: disk full"],
    [
      "a hand-off failure after the write",
      {},
      { emit: async () => Promise.reject(new Error("no main window")) },
      "Screenshot was saved to /home/u/Downloads/vornscreenshot_2026-12-15_09-05-07.png, but the app handoff failed: no main window",
    ],
  ])("%s alerts and keeps the editor open", async (_n, io, over, alert) => {
    const w = world(over as Partial<QuickSessionDeps>, io as Partial<SaveIo>);
    await new QuickSession(w.deps).saveImage();
    expect(w.alerts).toEqual([alert]);
    expect(w.closes).toEqual([]);
    expect(console.error).toHaveBeenCalledWith("Quick annotate save or handoff failed:", expect.anything());
  });

  it("an ending is announced before its work, and taken back when it fails: a capture request meanwhile is the next session", async () => {
    const ok = world();
    const endings: boolean[] = [];
    let copiedWhenAnnounced = -1;
    ok.deps.onEnding = (e) => {
      endings.push(e);
      if (copiedWhenAnnounced < 0) copiedWhenAnnounced = ok.copies.length;
    };
    await new QuickSession(ok.deps).copyAndHandOff();
    expect([endings, copiedWhenAnnounced]).toEqual([[true], 0]);
    const failed = world({ copyImage: async () => Promise.reject(new Error("x")) });
    const back: boolean[] = [];
    failed.deps.onEnding = (e) => void back.push(e);
    await new QuickSession(failed.deps).copyAndHandOff();
    expect(back).toEqual([true, false]);
    // Save As cancelled in its dialog: nothing written, no ending.
    const cancelled = world({}, { chooseSavePath: async () => null });
    const none: boolean[] = [];
    cancelled.deps.onEnding = (e) => void none.push(e);
    await new QuickSession(cancelled.deps).saveImage("saveAs");
    expect(none).toEqual([]);
  });

  it("a failed copy alerts and keeps the editor open; an unloaded image blocks Copy and Save", async () => {
    const w = world({ copyImage: async () => Promise.reject(new Error("Unable to write image to clipboard: x")) });
    await new QuickSession(w.deps).copyAndHandOff();
    expect(w.alerts).toEqual(["Failed to copy screenshot: Unable to write image to clipboard: x"]);
    expect([w.emitted, w.closes]).toEqual([[], []]);

    const u = world();
    u.loaded = false;
    const s = new QuickSession(u.deps);
    await s.copyAndHandOff();
    await s.saveImage();
    expect(console.warn).toHaveBeenCalledWith("Quick edit copy blocked until the screenshot background is ready.");
    expect(u.alerts).toEqual(["The screenshot is still loading. Please try saving again in a moment."]);
    expect([u.copies, u.written, u.emitted]).toEqual([[], [], []]);
  });
});

describe("hand-off record", () => {
  it("has its keys in order, and at ratio 2 the image's pixel size with the annotations on the same pixels", () => {
    const region = { x: 100, y: 50, width: 300, height: 200 };
    const one = handoffRecord(BG, region, [arrow], 1, true);
    expect(Object.keys(one)).toEqual([
      "data",
      "width",
      "height",
      "annotations",
      "annotationCoordinateSpace",
      "skipInitialClipboardCopy",
      "suppressMainWindowRestore",
    ]);
    expect(one).toMatchObject({ width: 300, height: 200, annotationCoordinateSpace: "image-local", skipInitialClipboardCopy: true });
    expect(one.annotations[0]).toEqual(arrow);
    expect(one.annotations[0].points).not.toBe(arrow.points);

    const two = handoffRecord(BG, region, [arrow], 2, false);
    expect(two).toMatchObject({ width: 600, height: 400, suppressMainWindowRestore: false });
    expect(two.annotations[0]).toMatchObject({ x: 20, y: 40, points: [20, 40, 120, 140], strokeWidth: 8, dash: [20, 10] });
    const step = { ...arrow, type: "step", points: undefined, dash: undefined, radius: 20, stepNumber: 3, rotation: 45 } as Annotation;
    expect(scaleAnnotation(step, 2)).toMatchObject({ radius: 40, stepNumber: 3, rotation: 45 });
  });
});

describe("export pixel ratio", () => {
  it.each([
    ["the frozen image's density at ratio 1", { naturalWidth: 1920 }, 1920, 1, 1],
    ["the frozen image's density at ratio 2", { naturalWidth: 3840 }, 1920, 2, 2],
    ["the image wins over a device ratio that differs from it", { naturalWidth: 3840 }, 1920, 1, 2],
    ["the device ratio without an image", null, 1920, 1.5, 1.5],
    ["2 without either", null, 1920, undefined, 2],
  ])("%s", (_n, img, vw, dpr, want) => {
    expect(exportPixelRatio(img, vw, dpr)).toBe(want);
  });
});

describe("layer composition", () => {
  it("draws the background, then the annotations, over a canvas of the image's pixel size", async () => {
    const drawn: unknown[] = [];
    const canvas = {
      width: 0,
      height: 0,
      getContext: () => ({ drawImage: (img: unknown, ...r: number[]) => drawn.push([img, ...r]) }),
      toDataURL: () => PNG,
    };
    const deps = {
      loadImage: async (u: string) => u as never,
      createCanvas: (w: number, h: number) => Object.assign(canvas, { width: w, height: h }) as never,
    };
    expect(await composeLayerImages("bg", "marks", 300.4, 200, 2, deps)).toBe(PNG);
    expect(drawn).toEqual([
      ["bg", 0, 0, 601, 400],
      ["marks", 0, 0, 601, 400],
    ]);
    expect([canvas.width, canvas.height]).toEqual([0, 0]);
    await expect(composeLayerImages("bg", "x", 1, 1, 1, { ...deps, loadImage: async () => Promise.reject(new Error("bad")) })).rejects.toThrow(DECODE_FAILED);
    const noCtx = { ...deps, createCanvas: () => ({ getContext: () => null }) as never };
    await expect(composeLayerImages("bg", "x", 1, 1, 1, noCtx)).rejects.toThrow("Failed to create export canvas");
  });
});

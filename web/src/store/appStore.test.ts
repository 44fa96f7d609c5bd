import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render } from "@testing-library/react";
import { createElement } from "react";
import type { Annotation } from "../model";
import { linuxCaptureProfile } from "./platformProfile";
import { AppStore, LIBRARY_SYNC_DELAY_MS, type StoreDeps } from "./appStore";
import { useApp } from "./AppProvider";
import type { NewScreenshot, Screenshot } from "../model/screenshot";

const ann = (id: string, extra: Partial<Annotation> = {}): Annotation => ({
  id, type: "rectangle", x: 0, y: 0, strokeColor: "#ef4444", strokeWidth: 3, fillColor: "transparent", ...extra,
});
const shot = (id: string, extra: Partial<NewScreenshot> = {}): NewScreenshot => ({
  id, name: id, dataUrl: `data:image/png;base64,AA==`, timestamp: 1, width: 10, height: 10, ...extra,
});

function deps(overrides: Partial<StoreDeps> = {}): StoreDeps {
  return {
    loadScreenshotLibrary: vi.fn(async () => []),
    persistScreenshotLibrary: vi.fn(async () => []),
    deleteLibraryImage: vi.fn(async () => undefined),
    revokeScreenshotUrls: vi.fn(),
    profile: linuxCaptureProfile,
    ...overrides,
  };
}

const ids = (list: Annotation[]) => list.map((a) => a.id);

describe("annotation history", () => {
  it("three adds, two undos, redo, and a new edit drops the redo tail", () => {
    const s = new AppStore(deps());
    s.addScreenshot(shot("s1"));
    expect([s.canUndo, s.canRedo]).toEqual([false, false]);
    s.addAnnotation(ann("a"));
    s.addAnnotation(ann("b"));
    s.addAnnotation(ann("c"));
    s.undo();
    s.undo();
    expect(ids(s.getState().annotations)).toEqual(["a"]);
    expect([s.canUndo, s.canRedo]).toEqual([true, true]);
    s.redo();
    expect(ids(s.getState().annotations)).toEqual(["a", "b"]);
    s.undo();
    s.addAnnotation(ann("d"));
    expect(ids(s.getState().annotations)).toEqual(["a", "d"]);
    expect(s.canRedo).toBe(false);
    s.redo();
    expect(ids(s.getState().annotations)).toEqual(["a", "d"]);
    // The list is written back into the active record and its list entry.
    expect(ids(s.getState().activeScreenshot!.annotations)).toEqual(["a", "d"]);
    expect(ids(s.getState().screenshots[0].annotations)).toEqual(["a", "d"]);
  });

  it("redo restores exactly the list before the undo; update and delete record snapshots", () => {
    const s = new AppStore(deps());
    s.addScreenshot(shot("s1"));
    s.addAnnotation(ann("a", { points: [0, 0, 5, 5] }));
    s.updateAnnotation("a", { x: 40 });
    const before = s.getState().annotations;
    s.deleteAnnotation("a");
    expect(s.getState().annotations).toEqual([]);
    s.undo();
    expect(s.getState().annotations).toEqual(before);
    s.undo();
    expect(s.getState().annotations[0].x).toBe(0);
    s.updateAnnotation("missing", { x: 1 });
    expect(s.canRedo).toBe(false);
    expect(s.canUndo).toBe(true);
  });

  it("switching screenshots starts a fresh history; a thumbnail update keeps it", () => {
    const s = new AppStore(deps());
    s.addScreenshot(shot("s1"));
    s.addAnnotation(ann("a"));
    s.updateScreenshotThumbnail("s1", "data:image/png;base64,BB==");
    expect(s.canUndo).toBe(true);
    expect(s.getState().activeScreenshot!.thumbnailDataUrl).toBe("data:image/png;base64,BB==");
    s.addScreenshot(shot("s2"));
    expect(s.getState().annotations).toEqual([]);
    s.setActiveScreenshot(s.getState().screenshots.find((x) => x.id === "s1"));
    expect(ids(s.getState().annotations)).toEqual(["a"]);
    expect([s.canUndo, s.canRedo]).toEqual([false, false]);
  });

  it("step counter: next after the highest step number; undo never lowers it", () => {
    const s = new AppStore(deps());
    s.addScreenshot(shot("s1", {
      annotations: [ann("x", { type: "step", stepNumber: 2 }), ann("y", { type: "step", stepNumber: 5 }), ann("z", { stepNumber: 9 })],
    }));
    expect(s.getState().stepCounter).toBe(6);
    s.addAnnotation(ann("n", { type: "step", stepNumber: 6 }));
    s.incrementStepCounter();
    s.undo();
    expect(s.getState().stepCounter).toBe(7);
    s.setActiveScreenshot(null);
    expect(s.getState().stepCounter).toBe(1);
    expect(s.getState().annotations).toEqual([]);
  });

  it("deleting the active screenshot activates the newest remaining one, then none", () => {
    const d = deps();
    const s = new AppStore(d);
    s.addScreenshot(shot("old"));
    s.addScreenshot(shot("new", { dataUrl: "blob:x" }));
    s.deleteScreenshot("new");
    expect(s.getState().activeScreenshot?.id).toBe("old");
    expect(d.revokeScreenshotUrls).toHaveBeenCalledWith(expect.objectContaining({ id: "new" }));
    expect(d.deleteLibraryImage).toHaveBeenCalledWith("new");
    s.deleteScreenshot("old");
    expect(s.getState().activeScreenshot).toBeNull();
    expect(s.getState().annotations).toEqual([]);
  });
  it("a new record naming an id the list holds comes in under its own id; deleting it leaves the other", () => {
    const d = deps({ newId: () => "fresh" });
    const s = new AppStore(d);
    s.addScreenshot(shot("s1", { annotations: [ann("mine")] }));
    s.addScreenshot(shot("s1", { annotations: [ann("forged")] }));
    expect(s.getState().screenshots.map((e) => [e.id, ids(e.annotations)])).toEqual([["fresh", ["forged"]], ["s1", ["mine"]]]);
    s.deleteScreenshot("fresh");
    expect(d.deleteLibraryImage).toHaveBeenCalledWith("fresh");
    expect(d.deleteLibraryImage).not.toHaveBeenCalledWith("s1");
    expect(s.getState().screenshots.map((e) => e.id)).toEqual(["s1"]);
  });
});

describe("library restore and persistence", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("a capture added before the restore stays first; a loaded duplicate id is not added twice", async () => {
    const loaded: Screenshot[] = [
      { ...shot("dup"), annotations: [] },
      { ...shot("lib") } as Screenshot,
    ];
    const s = new AppStore(deps({ loadScreenshotLibrary: async () => loaded }));
    const started = s.start();
    s.addScreenshot(shot("dup"));
    await started;
    expect(s.getState().screenshots.map((x) => x.id)).toEqual(["dup", "lib"]);
    expect(s.getState().screenshots[1].annotations).toEqual([]);
    expect(s.getState().activeScreenshot?.id).toBe("dup");
    expect(s.isLibraryReady).toBe(true);
  });

  it("a failed restore is logged and still makes the library ready", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const d = deps({ loadScreenshotLibrary: async () => Promise.reject(new Error("boom")) });
    const s = new AppStore(d);
    await s.start();
    expect(error).toHaveBeenCalledWith("Failed to restore screenshot library:", expect.any(Error));
    expect(s.isLibraryReady).toBe(true);
    await vi.advanceTimersByTimeAsync(LIBRARY_SYNC_DELAY_MS);
    expect(d.persistScreenshotLibrary).toHaveBeenCalledTimes(1);
  });

  it("ten changes 50 ms apart give one run 120 ms after the last", async () => {
    const d = deps();
    const s = new AppStore(d);
    await s.start();
    for (let i = 0; i < 10; i++) {
      s.addScreenshot(shot(`s${i}`));
      await vi.advanceTimersByTimeAsync(50);
    }
    expect(d.persistScreenshotLibrary).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(69);
    expect(d.persistScreenshotLibrary).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(d.persistScreenshotLibrary).toHaveBeenCalledTimes(1);
    expect((d.persistScreenshotLibrary as ReturnType<typeof vi.fn>).mock.calls[0][0]).toHaveLength(10);
  });

  it("a new screenshot is saved at once when no save waits; the changes after it wait the quiet time", async () => {
    const d = deps();
    const s = new AppStore(d);
    await s.start();
    await vi.advanceTimersByTimeAsync(LIBRARY_SYNC_DELAY_MS);
    expect(d.persistScreenshotLibrary).toHaveBeenCalledTimes(1);
    // Started before the page hears of the record, whose drawing would hold the save up.
    const savesSeen: number[] = [];
    const off = s.subscribe(() => savesSeen.push((d.persistScreenshotLibrary as ReturnType<typeof vi.fn>).mock.calls.length));
    s.addScreenshot(shot("a"));
    off();
    expect(savesSeen).toEqual([2]);
    await vi.advanceTimersByTimeAsync(0);
    s.updateScreenshotThumbnail("a", "data:image/png;base64,TT==");
    s.addScreenshot(shot("b"));
    await vi.advanceTimersByTimeAsync(LIBRARY_SYNC_DELAY_MS - 1);
    expect(d.persistScreenshotLibrary).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(d.persistScreenshotLibrary).toHaveBeenCalledTimes(3);
    expect((d.persistScreenshotLibrary as ReturnType<typeof vi.fn>).mock.calls[2][0].map((x: Screenshot) => x.id)).toEqual(["b", "a"]);
  });

  it("one run at a time: changes during a run give exactly one rerun with the latest list", async () => {
    let release!: () => void;
    const persist = vi.fn((_list: readonly Screenshot[]) => new Promise<[]>((r) => (release = () => r([]))));
    const s = new AppStore(deps({ persistScreenshotLibrary: persist }));
    await s.start();
    await vi.advanceTimersByTimeAsync(LIBRARY_SYNC_DELAY_MS);
    expect(persist).toHaveBeenCalledTimes(1);
    for (const id of ["a", "b", "c"]) {
      s.addScreenshot(shot(id));
      await vi.advanceTimersByTimeAsync(LIBRARY_SYNC_DELAY_MS);
    }
    expect(persist).toHaveBeenCalledTimes(1);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(persist).toHaveBeenCalledTimes(2);
    expect(persist.mock.calls[1][0]).toHaveLength(3);
    release();
    await vi.advanceTimersByTimeAsync(1000);
    expect(persist).toHaveBeenCalledTimes(2);
  });

  it("waits 3000 ms when the newest record is a Linux scrolling capture", async () => {
    const d = deps();
    const s = new AppStore(d);
    await s.start();
    await vi.advanceTimersByTimeAsync(LIBRARY_SYNC_DELAY_MS);
    s.addScreenshot(shot("scroll", { captureMode: "scrolling", capturePlatform: "linux" }));
    await vi.advanceTimersByTimeAsync(2999);
    expect(d.persistScreenshotLibrary).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(d.persistScreenshotLibrary).toHaveBeenCalledTimes(2);
  });

  it("moved records get their library path, which schedules one more run", async () => {
    const persist = vi.fn(async (list: readonly Screenshot[]) =>
      list.filter((x) => x.originalFilePath !== `/lib/${x.id}.png`).map((x) => ({ id: x.id, originalFilePath: `/lib/${x.id}.png` })),
    );
    const s = new AppStore(deps({ persistScreenshotLibrary: persist }));
    await s.start();
    s.addScreenshot(shot("a"));
    await vi.advanceTimersByTimeAsync(LIBRARY_SYNC_DELAY_MS);
    expect(s.getState().screenshots[0].originalFilePath).toBe("/lib/a.png");
    expect(s.getState().activeScreenshot?.originalFilePath).toBe("/lib/a.png");
    await vi.advanceTimersByTimeAsync(LIBRARY_SYNC_DELAY_MS * 10);
    expect(persist).toHaveBeenCalledTimes(2);
  });

  it("once in the library a record drops its bytes, and off screen with a thumbnail its object URL", async () => {
    const persist = vi.fn(async (list: readonly Screenshot[]) =>
      list.filter((x) => x.originalFilePath !== `/lib/${x.id}.png`).map((x) => ({ id: x.id, originalFilePath: `/lib/${x.id}.png` })),
    );
    const d = deps({ persistScreenshotLibrary: persist, fileUrl: (p) => `asset:${p}` });
    const s = new AppStore(d);
    await s.start();
    const bytes = new Uint8Array([1, 2, 3]);
    s.addScreenshot(shot("a", { dataUrl: "blob:a", originalBytes: bytes }));
    s.updateScreenshotThumbnail("a", "data:image/png;base64,TT==");
    s.addScreenshot(shot("nothumb", { dataUrl: "blob:n", originalBytes: bytes }));
    s.addScreenshot(shot("b", { dataUrl: "blob:b", originalBytes: bytes }));
    await vi.advanceTimersByTimeAsync(LIBRARY_SYNC_DELAY_MS);
    const byId = (id: string) => s.getState().screenshots.find((x) => x.id === id)!;
    expect(s.getState().screenshots.map((x) => x.originalBytes)).toEqual([undefined, undefined, undefined]);
    expect(s.getState().activeScreenshot).not.toHaveProperty("originalBytes");
    // "a" is off screen with a thumbnail: its blob goes; the others keep theirs (shown, or no thumbnail).
    expect([byId("a").dataUrl, byId("nothumb").dataUrl, byId("b").dataUrl]).toEqual(["asset:/lib/a.png", "blob:n", "blob:b"]);
    expect(d.revokeScreenshotUrls).toHaveBeenCalledWith(expect.objectContaining({ id: "a", dataUrl: "blob:a" }));
    // Leaving "b" (which has a thumbnail by then) releases its blob too.
    s.updateScreenshotThumbnail("b", "data:image/png;base64,UU==");
    s.setActiveScreenshot(byId("a"));
    expect(byId("b").dataUrl).toBe("asset:/lib/b.png");
    expect(s.getState().activeScreenshot?.dataUrl).toBe("asset:/lib/a.png");
  });

  it("a thumbnail saved as a file replaces the data: URL of every record not open; the open one keeps it", async () => {
    let saved: { id: string; thumbnailFile: string; from: string }[] = [];
    const persist = vi.fn(async (list: readonly Screenshot[]) => {
      saved = list.filter((x) => x.thumbnailDataUrl).map((x) => ({ id: x.id, thumbnailFile: `/thumbs/${x.id}.png`, from: x.thumbnailDataUrl! }));
      return [];
    });
    const s = new AppStore(deps({ persistScreenshotLibrary: persist, takeSavedThumbnails: () => saved.splice(0) }));
    await s.start();
    s.addScreenshot(shot("a"));
    s.updateScreenshotThumbnail("a", "data:image/png;base64,AA==");
    s.addScreenshot(shot("b"));
    s.updateScreenshotThumbnail("b", "data:image/png;base64,BB==");
    await vi.advanceTimersByTimeAsync(LIBRARY_SYNC_DELAY_MS);
    const byId = (id: string) => s.getState().screenshots.find((x) => x.id === id)!;
    expect([byId("a").thumbnailDataUrl, byId("a").thumbnailFile]).toEqual([undefined, "/thumbs/a.png"]);
    expect([byId("b").thumbnailDataUrl, byId("b").thumbnailFile]).toEqual(["data:image/png;base64,BB==", "/thumbs/b.png"]);
    // An edit after the save: leaving the record keeps the newer picture until it is a file too.
    s.updateScreenshotThumbnail("b", "data:image/png;base64,CC==");
    s.setActiveScreenshot(byId("a"));
    expect(byId("b").thumbnailDataUrl).toBe("data:image/png;base64,CC==");
    await vi.advanceTimersByTimeAsync(LIBRARY_SYNC_DELAY_MS);
    expect([byId("b").thumbnailDataUrl, byId("b").thumbnailFile]).toEqual([undefined, "/thumbs/b.png"]);
  });

  it("a quit during a long save writes the new images at once", async () => {
    let release!: () => void;
    const persist = vi.fn((_list: readonly Screenshot[]) => new Promise<[]>((r) => (release = () => r([]))));
    const saveNewImages = vi.fn(async (list: readonly Screenshot[]) => list.map((x) => ({ id: x.id, originalFilePath: `/lib/${x.id}.png` })));
    const s = new AppStore(deps({ persistScreenshotLibrary: persist, saveNewImages }));
    await s.start();
    await vi.advanceTimersByTimeAsync(LIBRARY_SYNC_DELAY_MS);
    s.addScreenshot(shot("late"));
    s.flush();
    await vi.advanceTimersByTimeAsync(0);
    expect(saveNewImages).toHaveBeenCalledTimes(1);
    expect(saveNewImages.mock.calls[0][0].map((x) => x.id)).toEqual(["late"]);
    expect(s.getState().screenshots[0].originalFilePath).toBe("/lib/late.png");
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(persist).toHaveBeenCalledTimes(2);
  });

  it("the page turning hidden writes at once; nothing is written before the restore ends", async () => {
    const d = deps();
    const s = new AppStore(d);
    const detach = s.attach(window, document);
    s.addScreenshot(shot("a"));
    window.dispatchEvent(new Event("pagehide"));
    expect(d.persistScreenshotLibrary).not.toHaveBeenCalled();
    await s.start();
    const vis = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    document.dispatchEvent(new Event("visibilitychange"));
    await vi.advanceTimersByTimeAsync(0);
    expect(d.persistScreenshotLibrary).toHaveBeenCalledTimes(1);
    vis.mockRestore();
    detach();
    s.dispose();
    await vi.advanceTimersByTimeAsync(1000);
    expect(d.persistScreenshotLibrary).toHaveBeenCalledTimes(1);
    expect(d.revokeScreenshotUrls).toHaveBeenCalledWith(expect.objectContaining({ id: "a" }));
  });
});

describe("useApp", () => {
  it("throws outside AppProvider", () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const Probe = () => {
      useApp();
      return null;
    };
    expect(() => render(createElement(Probe))).toThrow("useApp must be used within AppProvider");
  });
});

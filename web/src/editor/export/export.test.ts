import { describe, expect, it, vi } from "vitest";
import { CAPTURE_SETTINGS_DEFAULTS, exportEncoding, parseCaptureSettings } from "./captureSettings";
import { dataUrlToBytes, downloadFileName, timestampedFileName } from "./fileNames";
import {
  MAX_CANVAS_PIXELS,
  captureSurfaceRect,
  exportCaptureSurface,
  exportStageDataUrl,
  fitPixelRatio,
  thumbnailPixelRatio,
} from "./stageExport";

describe("capture settings", () => {
  it("type-checks every key against its default", () => {
    expect(parseCaptureSettings({})).toEqual(CAPTURE_SETTINGS_DEFAULTS);
    expect(parseCaptureSettings(null)).toEqual(CAPTURE_SETTINGS_DEFAULTS);
    const s = parseCaptureSettings({ imageFormat: "JPG", imageQuality: "80", captureDelay: Infinity, autoSave: "yes", savePath: 3 });
    expect(s).toEqual(CAPTURE_SETTINGS_DEFAULTS);
    expect(parseCaptureSettings({ imageFormat: "webp", imageQuality: 250, autoSave: true, savePath: "/x" })).toMatchObject({
      imageFormat: "webp", imageQuality: 250, autoSave: true, savePath: "/x",
    });
  });

  it("clamps the quality only when encoding; png has none", () => {
    expect(exportEncoding("jpg", 0)).toEqual({ mimeType: "image/jpeg", quality: 0.01 });
    expect(exportEncoding("webp", 250)).toEqual({ mimeType: "image/webp", quality: 1 });
    expect(exportEncoding("png", 50)).toEqual({ mimeType: "image/png" });
  });
});

describe("file names", () => {
  it("uses the local date and time of one clock reading", () => {
    expect(timestampedFileName("vornscreenshot", "png", new Date(2026, 11, 14, 5, 30, 12))).toBe("vornscreenshot_2026-12-14_05-30-12.png");
    expect(timestampedFileName(undefined, undefined, new Date(2026, 11, 14, 0, 30, 0))).toBe("screenshot_2026-12-14_00-30-00.png");
  });

  it.each([
    ["Screenshot 10:15:30", "png", "Screenshot 10:15:30.png"],
    ["shot.PNG", "png", "shot.PNG"],
    ["a/b", "png", "a-b.png"],
    ["   ", "jpg", "vornscreenshot_2026-12-14_05-30-12.jpg"],
    [undefined, "webp", "vornscreenshot_2026-12-14_05-30-12.webp"],
  ])("download name of %j", (name, format, want) => {
    expect(downloadFileName(name, format, new Date(2026, 11, 14, 5, 30, 12))).toBe(want);
  });

  it("decodes Base64 data URLs and refuses anything else", () => {
    expect([...dataUrlToBytes("data:image/png;base64,AQIs")]).toEqual([1, 2, 44]);
    expect(() => dataUrlToBytes("blob:vorn://localhost/x")).toThrow();
    expect(() => dataUrlToBytes("data:text/plain,hello")).toThrow();
    for (const empty of ["data:image/png;base64,", "data:;base64,AQIs", "data:image/png;base64"])
      expect(() => dataUrlToBytes(empty)).toThrow();
  });

  it.each([
    [1920, 1080, 2, 2],
    [3840, 65536, 2, 32767 / 65536],
    [16384, 16384, 2, 1],
    [20000, 20000, 2, 16384 / 20000],
  ])("pixel ratio for a %i x %i export asked at %i", (w, h, ratio, want) => {
    const got = fitPixelRatio(w, h, ratio);
    expect(got).toBeCloseTo(want, 9);
    expect(Math.round(w * got) * Math.round(h * got)).toBeLessThanOrEqual(MAX_CANVAS_PIXELS);
  });
});

// The canvas a stage renders an export into: it encodes, and keeps its size until let go.
function renderCanvas(onEncode: (type: string, quality?: number) => void, made: { width: number; height: number }[] = [], failEncode = false) {
  const canvas = {
    width: 100,
    height: 50,
    toDataURL(type: string, quality?: number) {
      onEncode(type, quality);
      if (failEncode) throw new Error("encode failed");
      return `data:${type};base64,AA==`;
    },
  };
  made.push(canvas);
  return canvas;
}

const encoded = (cfg: object, mimeType: string, quality?: number) => ({ ...cfg, mimeType, ...(quality === undefined ? {} : { quality }) });

// A stand-in for the parts of a Konva stage the export touches.
function fakeStage(surfaces: { x: number; y: number; width: number; height: number }[], fail = false) {
  const canvases: { width: number; height: number }[] = [];
  const handles = [{ v: true, visible(x?: boolean) { if (x === undefined) return this.v; this.v = x; } }];
  const outline = [{ v: false, visible(x?: boolean) { if (x === undefined) return this.v; this.v = x; } }];
  const seen: unknown[] = [];
  const stage = {
    find: (sel: string) =>
      sel === ".capture-surface"
        ? surfaces.map((r) => ({ getClientRect: () => r }))
        : sel === "Transformer" ? handles : sel === ".selection-outline" ? outline : [],
    draw: vi.fn(),
    width: () => 800,
    height: () => 600,
    toCanvas: (cfg: object) => {
      if (fail) throw new Error("render failed");
      return renderCanvas((type, quality) => seen.push({ cfg: encoded(cfg, type, quality), handles: handles[0].v, outline: outline[0].v }), canvases);
    },
  };
  return { stage: stage as never, handles, outline, seen, canvases };
}

describe("stage export", () => {
  it("joins every capture surface", () => {
    const { stage } = fakeStage([{ x: 10, y: 20, width: 100, height: 50 }, { x: 10, y: 90, width: 200, height: 40 }]);
    expect(captureSurfaceRect(stage)).toEqual({ x: 10, y: 20, width: 200, height: 110 });
    expect(captureSurfaceRect(fakeStage([]).stage)).toBeNull();
  });

  it("hides handles and outlines while rendering and restores them, also after a failure", () => {
    const f = fakeStage([{ x: 0, y: 0, width: 10, height: 10 }]);
    exportStageDataUrl(f.stage, 2, { x: 1, y: 2, width: 3, height: 4 }, { mimeType: "image/jpeg", quality: 0.5 });
    expect(f.seen[0]).toEqual({ cfg: { pixelRatio: 2, x: 1, y: 2, width: 3, height: 4, mimeType: "image/jpeg", quality: 0.5 }, handles: false, outline: false });
    expect([f.handles[0].v, f.outline[0].v]).toEqual([true, false]);
    const g = fakeStage([{ x: 0, y: 0, width: 10, height: 10 }], true);
    expect(() => exportStageDataUrl(g.stage)).toThrow("render failed");
    expect(g.handles[0].v).toBe(true);
  });

  it("lets go of the render's canvas once encoded, also when the encode fails", () => {
    const f = fakeStage([{ x: 0, y: 0, width: 10, height: 10 }]);
    expect(exportStageDataUrl(f.stage, 1)).toBe("data:image/png;base64,AA==");
    expect(f.canvases).toEqual([expect.objectContaining({ width: 0, height: 0 })]);
    const made: { width: number; height: number }[] = [];
    const failing = { ...f.stage as object, toCanvas: () => renderCanvas(() => {}, made, true) };
    expect(() => exportStageDataUrl(failing as never, 1)).toThrow("encode failed");
    expect(made).toEqual([expect.objectContaining({ width: 0, height: 0 })]);
  });

  it("refuses to export a stage without its screenshot image", () => {
    expect(() => exportCaptureSurface(fakeStage([]).stage)).toThrow("Screenshot image is not ready yet.");
  });

  // The surface's client rect follows the stage's zoom and scroll, as Konva's does.
  function zoomedStage(zoom: number, scroll: { x: number; y: number }, bitmap: { width: number; height: number }, fail = false) {
    const attrs = { scale: { x: zoom, y: zoom }, pos: { x: -scroll.x, y: -scroll.y } };
    const surface = { x: 24, y: 24, width: 814, height: 479 };
    const node = {
      image: () => ({ naturalWidth: bitmap.width, naturalHeight: bitmap.height }),
      cropWidth: () => 0,
      width: () => surface.width,
      getClientRect: () => ({
        x: surface.x * attrs.scale.x + attrs.pos.x,
        y: surface.y * attrs.scale.y + attrs.pos.y,
        width: surface.width * attrs.scale.x,
        height: surface.height * attrs.scale.y,
      }),
    };
    const seen: { cfg: Record<string, number>; scale: { x: number; y: number } }[] = [];
    const stage = {
      find: (sel: string) => (sel === ".capture-surface" ? [node] : []),
      findOne: () => node,
      scale: (v?: { x: number; y: number }) => (v ? void (attrs.scale = { ...v }) : { ...attrs.scale }),
      position: (v?: { x: number; y: number }) => (v ? void (attrs.pos = { ...v }) : { ...attrs.pos }),
      draw: vi.fn(),
      toCanvas: (cfg: Record<string, number>) => {
        if (fail) throw new Error("render failed");
        return renderCanvas((type, quality) => seen.push({ cfg: encoded(cfg, type, quality) as unknown as Record<string, number>, scale: { ...attrs.scale } }));
      },
    };
    return { stage: stage as never, seen, attrs };
  }

  it.each([
    [0.35, 1],
    [0.66, 1],
    [1, 1],
    [1.45, 1],
    [0.35, 2],
    [1.45, 2],
  ])("renders at the bitmap's own size at zoom %f with a bitmap %ix the record", (zoom, density) => {
    const bitmap = { width: 814 * density, height: 479 * density };
    const { stage, seen, attrs } = zoomedStage(zoom, { x: 130, y: 40 }, bitmap);
    exportCaptureSurface(stage, { mimeType: "image/png" });
    const { cfg, scale } = seen[0];
    expect(scale).toEqual({ x: 1, y: 1 });
    expect(cfg).toMatchObject({ pixelRatio: density, x: 24, y: 24, mimeType: "image/png" });
    // A canvas of width x ratio pixels, cut to whole pixels, is exactly the bitmap.
    expect(Math.floor(cfg.width * cfg.pixelRatio)).toBe(bitmap.width);
    expect(Math.floor(cfg.height * cfg.pixelRatio)).toBe(bitmap.height);
    expect(attrs).toEqual({ scale: { x: zoom, y: zoom }, pos: { x: -130, y: -40 } });
  });

  it("gives the stage its zoom and scroll back after a failed render", () => {
    const { stage, attrs } = zoomedStage(0.5, { x: 10, y: 0 }, { width: 814, height: 479 }, true);
    expect(() => exportCaptureSurface(stage)).toThrow("render failed");
    expect(attrs).toEqual({ scale: { x: 0.5, y: 0.5 }, pos: { x: -10, y: -0 } });
  });

  it("thumbnail ratio stays within 0.2 and 2", () => {
    expect(Math.floor(100 * thumbnailPixelRatio(100, 360))).toBe(200);
    expect(Math.floor(5000 * thumbnailPixelRatio(5000, 360))).toBe(1000);
    expect(Math.floor(900 * thumbnailPixelRatio(900, 360))).toBe(360);
  });
});

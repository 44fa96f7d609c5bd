import { beforeEach, describe, expect, it, vi, type Mock } from "vitest";
import type { NewScreenshot } from "../model/screenshot";
import { intakeCaptureResult, intakeScreenshotEvent, type IntakeDeps } from "./mainLayoutIntake";

let deps: IntakeDeps & {
  addScreenshot: Mock<(s: NewScreenshot) => void>;
  showWorkspace: Mock<() => void>;
  autoSave: Mock<(s: NewScreenshot, bytes: Uint8Array | null) => void>;
  updateThumbnail: Mock<(id: string, url: string) => void>;
};
beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  deps = {
    addScreenshot: vi.fn<(s: NewScreenshot) => void>(),
    showWorkspace: vi.fn<() => void>(),
    assetUrl: (p) => `asset://localhost/${encodeURIComponent(p)}`,
    objectUrl: () => "blob:vorn://localhost/1",
    newId: () => "id-1",
    now: () => 1000,
    timeOfDay: () => "10:00:00",
    platform: "linux",
    autoSave: vi.fn<(s: NewScreenshot, bytes: Uint8Array | null) => void>(),
    thumbnail: async (s, bytes) => `data:image/png;base64,thumb-of-${s.id}-${bytes?.length ?? "file"}`,
    updateThumbnail: vi.fn<(id: string, url: string) => void>(),
    // The library grants a file that is its own images folder's, once.
    claimLibraryFile: async (id, path) =>
      typeof id === "string" && typeof path === "string" && path.endsWith(`/library/images/${id}.png`) ? { id, path } : null,
  };
});

describe("capture result intake outside the workspace", () => {
  it.each<[string, unknown]>([
    ["width 0", { width: 0, height: 5, data: [1] }],
    ["height missing", { width: 5, data: [1] }],
    ["no data and no path", { width: 5, height: 5 }],
    ["data neither bytes, numbers nor Base64", { width: 5, height: 5, data: "blob:vorn://x" }],
    ["zero bytes", { width: 5, height: 5, data: [] }],
    ["not an object", "nonsense"],
  ])("%s adds nothing and keeps the view", (_label, result) => {
    expect(intakeCaptureResult(result, "fullscreen", deps)).toBe(false);
    expect(deps.addScreenshot).not.toHaveBeenCalled();
    expect(deps.showWorkspace).not.toHaveBeenCalled();
  });

  it("bytes become an object URL record with the bytes, pages, mode and platform, auto-saved and given a thumbnail", async () => {
    const pages = [{ x: 0, y: 0, width: 5, height: 5 }];
    const annotations = [{ id: "q" }];
    expect(intakeCaptureResult({ width: 5, height: 7, data: [137, 80], pages, annotations, skipInitialClipboardCopy: true }, "native-selector", deps)).toBe(true);
    const rec = deps.addScreenshot.mock.calls[0][0];
    expect(rec).toEqual({
      id: "id-1", name: "Screenshot 10:00:00", timestamp: 1000, width: 5, height: 7, pages, captureMode: "region", capturePlatform: "linux",
      dataUrl: "blob:vorn://localhost/1", originalBytes: new Uint8Array([137, 80]),
    });
    expect(deps.autoSave).toHaveBeenCalledWith(rec, new Uint8Array([137, 80]));
    expect(deps.showWorkspace).toHaveBeenCalledTimes(1);
    await vi.waitFor(() => expect(deps.updateThumbnail).toHaveBeenCalledWith("id-1", "data:image/png;base64,thumb-of-id-1-2"));
  });

  it("a capture the native writer put into the library keeps that file's id and points at it", async () => {
    const libraryPath = "/home/u/.local/share/com.vorn.screenshot/library/images/abc-1.png";
    intakeCaptureResult({ width: 5, height: 7, data: [137, 80], libraryId: "abc-1", libraryPath }, "fullscreen", deps);
    await vi.waitFor(() => expect(deps.addScreenshot).toHaveBeenCalledTimes(1));
    const rec = deps.addScreenshot.mock.calls[0][0];
    expect(rec).toMatchObject({ id: "abc-1", originalFilePath: libraryPath, captureMode: "fullscreen" });
    expect(rec.originalBytes).toBeUndefined();
    // A name that is not the library's own file is not taken.
    intakeCaptureResult({ width: 5, height: 7, data: [137, 80], libraryId: "abc-2", libraryPath: "/tmp/abc-2.png" }, "fullscreen", deps);
    await vi.waitFor(() => expect(deps.addScreenshot).toHaveBeenCalledTimes(2));
    expect(deps.addScreenshot.mock.calls[1][0]).toMatchObject({ id: "id-1", originalBytes: new Uint8Array([137, 80]) });
  });

  it("a path becomes the asset URL and the original file path, auto-saved from the file", () => {
    intakeCaptureResult({ width: 5, height: 7, path: "/tmp/a b.png" }, "scrolling", deps);
    const rec = deps.addScreenshot.mock.calls[0][0];
    expect(rec).toMatchObject({ dataUrl: "asset://localhost/%2Ftmp%2Fa%20b.png", originalFilePath: "/tmp/a b.png", captureMode: "scrolling" });
    expect(deps.autoSave).toHaveBeenCalledWith(rec, null);
  });

  it("a quick-annotate hand-off keeps its image-local annotations, anchored at the image's corner", () => {
    const arrow = { id: "a", type: "arrow", x: 10, y: 20, points: [10, 20, 60, 70], strokeColor: "#f00", strokeWidth: 4, fillColor: "transparent" };
    intakeCaptureResult({ width: 5, height: 7, data: "data:image/png;base64,AQID", annotations: [arrow], annotationCoordinateSpace: "image-local" }, "native-selector", deps);
    const rec = deps.addScreenshot.mock.calls[0][0];
    expect(rec.annotations).toEqual([{ ...arrow, imageOriginX: 0, imageOriginY: 0 }]);
    expect(rec.annotations![0].points).not.toBe(arrow.points);
  });

  it("a hand-off that asks to stay in the background adds but keeps the view and window", () => {
    intakeCaptureResult({ width: 5, height: 7, data: "data:image/png;base64,AQID", suppressMainWindowRestore: true }, "native-selector", deps);
    expect(deps.addScreenshot).toHaveBeenCalledTimes(1);
    expect(deps.showWorkspace).not.toHaveBeenCalled();
  });
});

describe("screenshot-captured page event outside the workspace", () => {
  it("adds the record unchanged and shows the workspace", () => {
    const detail = { id: "x", name: "Scroll a", dataUrl: "blob:1", width: 3, height: 4, timestamp: 1, captureMode: "scrolling", capturePlatform: "linux" };
    expect(intakeScreenshotEvent(detail, deps)).toBe(true);
    expect(deps.addScreenshot).toHaveBeenCalledWith(detail);
    expect(deps.autoSave).toHaveBeenCalledWith(detail, null);
    expect(deps.showWorkspace).toHaveBeenCalled();
  });

  it.each([[{ dataUrl: "", width: 3, height: 4 }], [{ dataUrl: "blob:1", width: 0, height: 4 }], [null]])("ignores %j", (detail) => {
    expect(intakeScreenshotEvent(detail, deps)).toBe(false);
    expect(deps.addScreenshot).not.toHaveBeenCalled();
  });
});

import { beforeEach, describe, expect, it, vi, type Mock } from "vitest";
import type { NewScreenshot } from "../store/types";
import { intakeCaptureResult, intakeScreenshotEvent, type IntakeDeps } from "./mainLayoutIntake";

let deps: IntakeDeps & { addScreenshot: Mock<(s: NewScreenshot) => void>; showWorkspace: Mock<() => void> };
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

  it("bytes become an object URL record with the bytes and pages, without mode or annotations", () => {
    const pages = [{ x: 0, y: 0, width: 5, height: 5 }];
    const annotations = [{ id: "q" }];
    expect(intakeCaptureResult({ width: 5, height: 7, data: [137, 80], pages, annotations, skipInitialClipboardCopy: true }, "native-selector", deps)).toBe(true);
    const rec = deps.addScreenshot.mock.calls[0][0];
    expect(rec).toEqual({
      id: "id-1", name: "Screenshot 10:00:00", timestamp: 1000, width: 5, height: 7, pages,
      dataUrl: "blob:vorn://localhost/1", originalBytes: new Uint8Array([137, 80]),
    });
    expect(deps.showWorkspace).toHaveBeenCalledTimes(1);
  });

  it("a path becomes the asset URL and the original file path", () => {
    intakeCaptureResult({ width: 5, height: 7, path: "/tmp/a b.png" }, "scrolling", deps);
    expect(deps.addScreenshot.mock.calls[0][0]).toMatchObject({ dataUrl: "asset://localhost/%2Ftmp%2Fa%20b.png", originalFilePath: "/tmp/a b.png" });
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
    expect(deps.showWorkspace).toHaveBeenCalled();
  });

  it.each([[{ dataUrl: "", width: 3, height: 4 }], [{ dataUrl: "blob:1", width: 0, height: 4 }], [null]])("ignores %j", (detail) => {
    expect(intakeScreenshotEvent(detail, deps)).toBe(false);
    expect(deps.addScreenshot).not.toHaveBeenCalled();
  });
});

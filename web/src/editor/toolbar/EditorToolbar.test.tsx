import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import type Konva from "konva";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../../../test/support/fakeShell";
import { AppProvider, useApp, type AppValue, type StoreDeps } from "../../store";
import type { Annotation } from "../../model";
import { copyScreenshot, deleteWithConfirm, downloadScreenshot, saveScreenshot, type ActionDeps, type ScreenshotForActions } from "./actions";
import { EditorToolbar } from "./EditorToolbar";
import { fitScale } from "./toolGroups";

const storeDeps: StoreDeps = {
  loadScreenshotLibrary: async () => [],
  persistScreenshotLibrary: async () => [],
  deleteLibraryImage: async () => {},
  revokeScreenshotUrls: () => {},
  profile: { getLibrarySyncDelayMs: () => 120 } as unknown as StoreDeps["profile"],
};

const stage = {} as Konva.Stage;
const rect: Annotation = { id: "r", type: "rectangle", x: 0, y: 0, width: 20, height: 20, strokeColor: "#ef4444", strokeWidth: 3, fillColor: "transparent" };
const shot = (over: Partial<ScreenshotForActions> = {}): ScreenshotForActions => ({
  id: "s1",
  name: "Screenshot 10:15:30",
  dataUrl: "data:image/png;base64,AAAA",
  annotations: [],
  ...over,
});

function fakeDeps(over: Partial<ActionDeps> = {}): ActionDeps {
  return {
    alert: vi.fn(),
    copyImageToClipboard: vi.fn(async () => {}),
    exportCaptureSurface: vi.fn(() => "data:image/png;base64,RENDER"),
    saveImageAs: vi.fn(async () => true),
    downloadImage: vi.fn(async () => true),
    confirm: vi.fn(async () => true),
    deleteScreenshot: vi.fn(),
    ...over,
  } as never;
}

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("copy", () => {
  it("copies an unannotated screenshot from its captured bytes, an annotated one as the render", async () => {
    const d = fakeDeps();
    const bytes = new Uint8Array([1, 2, 3]);
    await copyScreenshot(d, shot({ originalBytes: bytes, originalFilePath: "/lib/s1.png" }), [], stage);
    expect(d.copyImageToClipboard).toHaveBeenLastCalledWith({ dataUrl: "data:image/png;base64,AAAA", pngBytes: bytes, sourceFilePath: "/lib/s1.png" });
    await copyScreenshot(d, shot({ originalBytes: bytes }), [rect], stage);
    expect(d.exportCaptureSurface).toHaveBeenCalledWith(stage);
    expect(d.copyImageToClipboard).toHaveBeenLastCalledWith({ dataUrl: "data:image/png;base64,RENDER" });
  });

  it.each([
    ["annotations without a stage", shot(), [rect], null, "No screenshot to copy"],
    ["no image source and no stage", shot({ dataUrl: "" }), [], null, "No screenshot to copy"],
    ["only a file, no stage, no data URL", shot({ dataUrl: "", originalFilePath: "/x.png" }), [], null, "Failed to copy screenshot: Screenshot image is not ready yet."],
  ])("%s alerts", async (_, s, anns, st, message) => {
    const d = fakeDeps();
    await copyScreenshot(d, s, anns as Annotation[], st);
    expect(d.alert).toHaveBeenCalledWith(message);
    expect(d.copyImageToClipboard).not.toHaveBeenCalled();
  });

  it("words a failure with the error's text, thrown as an error or as a plain text", async () => {
    for (const thrown of [new Error("Unable to write image to clipboard: desktop clipboard write failed"), "plain failure"]) {
      const d = fakeDeps({ copyImageToClipboard: vi.fn(async () => Promise.reject(thrown)) });
      await copyScreenshot(d, shot(), [], stage);
      expect(d.alert).toHaveBeenCalledWith(`Failed to copy screenshot: ${thrown instanceof Error ? thrown.message : thrown}`);
    }
  });
});

describe("save, download and delete", () => {
  it("reports success only for a written file", async () => {
    const log = vi.mocked(console.log);
    const d = fakeDeps({ saveImageAs: vi.fn(async () => false) });
    await saveScreenshot(d, shot(), stage);
    expect(log).not.toHaveBeenCalled();
    expect(d.alert).not.toHaveBeenCalled();
    const failing = fakeDeps({
      saveImageAs: vi.fn(async () => Promise.reject(new Error("The exported image is empty"))),
      downloadImage: vi.fn(async () => Promise.reject("disk full")),
    });
    await saveScreenshot(failing, shot(), stage);
    await downloadScreenshot(failing, shot(), stage);
    expect(vi.mocked(failing.alert).mock.calls).toEqual([["Failed to save screenshot: The exported image is empty"], ["Failed to download screenshot: disk full"]]);
    expect(log).not.toHaveBeenCalled();
    await saveScreenshot(fakeDeps(), shot(), stage);
    expect(log).toHaveBeenCalledWith("Screenshot saved successfully");
  });

  it("without a stage alerts and writes nothing", async () => {
    const d = fakeDeps();
    await saveScreenshot(d, shot(), null);
    await downloadScreenshot(d, shot(), null);
    expect(vi.mocked(d.alert).mock.calls).toEqual([["No screenshot to save"], ["No screenshot to download"]]);
    expect(d.saveImageAs).not.toHaveBeenCalled();
  });

  it("download passes the screenshot's name", async () => {
    const d = fakeDeps();
    await downloadScreenshot(d, shot(), stage);
    expect(d.downloadImage).toHaveBeenCalledWith(stage, "Screenshot 10:15:30", expect.objectContaining({ id: "s1" }));
  });

  it("delete asks first; only the confirming answer deletes", async () => {
    const no = fakeDeps({ confirm: vi.fn(async () => false) });
    await deleteWithConfirm(no, shot());
    expect(no.confirm).toHaveBeenCalledWith("Confirm Delete", 'Delete screenshot "Screenshot 10:15:30"?');
    expect(no.deleteScreenshot).not.toHaveBeenCalled();
    const yes = fakeDeps();
    await deleteWithConfirm(yes, shot());
    expect(yes.deleteScreenshot).toHaveBeenCalledWith("s1");
  });
});

describe("fitting the row", () => {
  it.each([
    [1000, 800, 1, null],
    [500, 1000, 1, 0.5],
    [995, 1000, 1, null],
    [0, 1000, 0.5, 1],
    [600, 0, 0.5, 1],
  ])("available %d, content %d, current %d → %s", (avail, content, cur, expected) => {
    expect(fitScale(avail, content, cur)).toBe(expected);
  });
});

describe("EditorToolbar", () => {
  let shell: FakeShell;
  let settings: Record<string, unknown>;
  beforeEach(() => {
    settings = { captureHotkeys: { scrolling: ["ctrl+shift+s"] } };
    shell = installFakeShell((name) => (name === "get_settings" ? settings : null));
    // happy-dom lays nothing out; the toolbar counts as shown unless its element is hidden.
    vi.spyOn(HTMLElement.prototype, "getClientRects").mockImplementation(function (this: HTMLElement) {
      let el: HTMLElement | null = this;
      for (; el; el = el.parentElement) if (el.style.display === "none") return [] as unknown as DOMRectList;
      return [{}] as unknown as DOMRectList;
    });
  });
  afterEach(() => {
    cleanup();
    shell.restore();
  });

  async function mount(props: { hidden?: boolean } = {}) {
    const h = {} as { app: AppValue; deps: ReturnType<typeof fakeDeps> };
    const deps = fakeDeps();
    function Grab() {
      h.app = useApp();
      return null;
    }
    render(
      <AppProvider deps={storeDeps}>
        <Grab />
        <div style={props.hidden ? { display: "none" } : undefined}>
          <EditorToolbar deps={deps} />
        </div>
      </AppProvider>,
    );
    await act(async () => {
      h.app.addScreenshot({ id: "s1", name: "Shot", dataUrl: "data:image/png;base64,AAAA", timestamp: 0, width: 10, height: 10 });
      h.app.setStageRef({ current: stage });
      await new Promise((r) => setTimeout(r, 0));
    });
    h.deps = deps;
    return h;
  }

  const press = (init: KeyboardEventInit) => {
    const e = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
    act(() => {
      document.body.dispatchEvent(e);
    });
    return e;
  };

  it("Ctrl+S saves, Ctrl+Shift+S passes to the capture hotkey bound to it", async () => {
    const { deps } = await mount();
    const passed = press({ key: "S", ctrlKey: true, shiftKey: true });
    expect(passed.defaultPrevented).toBe(false);
    expect(deps.saveImageAs).not.toHaveBeenCalled();
    const saved = press({ key: "s", ctrlKey: true });
    expect(saved.defaultPrevented).toBe(true);
    await act(async () => {});
    expect(deps.saveImageAs).toHaveBeenCalledTimes(1);
  });

  it("Ctrl+Z with nothing to undo is still kept from the web view; undo and redo act", async () => {
    const h = await mount();
    expect(press({ key: "z", ctrlKey: true }).defaultPrevented).toBe(true);
    act(() => h.app.addAnnotation(rect));
    press({ key: "z", ctrlKey: true });
    expect(h.app.annotations).toHaveLength(0);
    press({ key: "Z", ctrlKey: true, shiftKey: true });
    expect(h.app.annotations).toHaveLength(1);
  });

  it("its keys do nothing while the editor is hidden behind another view", async () => {
    const h = await mount({ hidden: true });
    const { deps } = h;
    act(() => h.app.addAnnotation(rect));
    expect(press({ key: "s", ctrlKey: true }).defaultPrevented).toBe(false);
    press({ key: "z", ctrlKey: true });
    press({ key: "c", ctrlKey: true });
    await act(async () => {});
    expect(deps.saveImageAs).not.toHaveBeenCalled();
    expect(deps.copyImageToClipboard).not.toHaveBeenCalled();
    expect(h.app.annotations).toHaveLength(1);
  });

  it("shows colour and stroke for drawing tools, type size for text, nothing for the hand", async () => {
    const h = await mount();
    act(() => h.app.setActiveTool("speech"));
    expect(screen.queryByTitle("Stroke settings")).not.toBeNull();
    expect(screen.queryByTitle("Type size")).toBeNull();
    act(() => h.app.setActiveTool("textbox"));
    expect(screen.queryByTitle("Type size")).not.toBeNull();
    act(() => h.app.setActiveTool("hand"));
    expect(screen.queryByTitle("Type size")).toBeNull();
    expect(screen.queryByTitle("Stroke settings")).toBeNull();
    expect(screen.queryByLabelText("Color")).toBeNull();
  });

  it("a weight keeps the stroke popover open, a line style closes it; Escape closes menus", async () => {
    const h = await mount();
    act(() => h.app.setActiveTool("rectangle"));
    fireEvent.click(screen.getByTitle("Stroke settings"));
    fireEvent.click(screen.getByTitle("8px"));
    expect(h.app.strokeWidth).toBe(8);
    expect(screen.queryByTitle("8px")).not.toBeNull();
    fireEvent.click(document.querySelector('[data-line-style="dotted"]')!);
    expect(h.app.lineStyle).toBe("dotted");
    expect(screen.queryByTitle("8px")).toBeNull();
    fireEvent.click(screen.getByTitle("More tools"));
    expect(screen.queryByRole("menuitem", { name: /Step #/ })).not.toBeNull();
    press({ key: "Escape" });
    expect(screen.queryByRole("menuitem", { name: /Step #/ })).toBeNull();
    fireEvent.click(screen.getByTitle("More tools"));
    fireEvent.click(screen.getByRole("menuitem", { name: /Crop/ }));
    expect(h.app.activeTool).toBe("crop");
    expect(screen.getByTitle("Crop tools")).not.toBeNull();
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render } from "@testing-library/react";
import { AppProvider, useApp, type StoreDeps } from "../../store";
import { linuxCaptureProfile } from "../../store/platformProfile";
import type { Screenshot } from "../../model/screenshot";
import type { UseWorkspaceCapture } from "./workspaceCapture";

// The stage stands in for the canvas (jsdom has none); it counts the times it is drawn and keeps
// the position the workspace gives it.
const drawn = vi.hoisted(() => ({ count: 0 }));
const stage = vi.hoisted(() => {
  const at = { x: 0, y: 0 };
  return { at, x: () => at.x, y: () => at.y, position: (p: { x: number; y: number }) => Object.assign(at, p), batchDraw: () => {} };
});
vi.mock("./captureStageLoader", () => {
  const mod = {
    CaptureStage: (p: { zoom: number; stageRef: { current: unknown } }) => {
      drawn.count += 1;
      p.stageRef.current = stage;
      return <div data-testid="stage" data-zoom={p.zoom} />;
    },
  };
  return { captureStage: { load: async () => mod, current: () => mod } };
});

import { EditorWorkspace } from "./EditorWorkspace";

class LoadedImage {
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  naturalWidth = 640;
  naturalHeight = 480;
  set src(v: string) {
    if (v) queueMicrotask(() => this.onload?.());
  }
}
class NoResize {
  observe() {}
  disconnect() {}
}

const storeDeps: StoreDeps = {
  loadScreenshotLibrary: async () => [],
  persistScreenshotLibrary: async () => [],
  deleteLibraryImage: async () => undefined,
  revokeScreenshotUrls: () => undefined,
  profile: linuxCaptureProfile,
};
const useCapture: UseWorkspaceCapture = () => ({ handleCapture: () => {}, handleAnnotationInteraction: () => {}, view: null });
const shot = (id: string): Screenshot => ({ id, name: id, dataUrl: `data:image/png;base64,${id}`, timestamp: 1, width: 640, height: 480, annotations: [] });

let app: ReturnType<typeof useApp> | null = null;
function Host({ active }: { active: boolean }) {
  app = useApp();
  return <EditorWorkspace isActiveView={active} useCapture={useCapture} />;
}

const settle = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });

beforeEach(() => {
  drawn.count = 0;
  Object.assign(stage.at, { x: 0, y: 0 });
  vi.stubGlobal("Image", LoadedImage);
  vi.stubGlobal("ResizeObserver", NoResize);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  app = null;
});

const ui = (active: boolean) => (
  <AppProvider deps={storeDeps}>
    <Host active={active} />
  </AppProvider>
);

describe("the workspace behind another view", () => {
  it("is not drawn again when another view hides it, and draws a change that reaches it while hidden", async () => {
    const { rerender, getByTestId } = render(ui(true));
    await settle();
    act(() => app!.addScreenshot(shot("a")));
    await settle();
    expect(getByTestId("stage")).toBeTruthy();
    const before = drawn.count;
    expect(before).toBeGreaterThan(0);

    rerender(ui(false));
    await settle();
    expect(drawn.count).toBe(before);

    act(() => app!.addScreenshot(shot("b")));
    await settle();
    expect(drawn.count).toBeGreaterThan(before);
    const hidden = drawn.count;

    rerender(ui(true));
    await settle();
    expect(drawn.count).toBeGreaterThan(hidden);
  });

  it("reads no scroll position as another view hides it (that lays the whole page out), and puts the stage at the scroll once shown", async () => {
    const { rerender, getByTestId } = render(ui(true));
    await settle();
    act(() => app!.addScreenshot(shot("a")));
    await settle();
    const area = getByTestId("editor-scroll-area");
    const scroll = { left: 0, top: 0 };
    let reads = 0;
    for (const [prop, key] of [["scrollLeft", "left"], ["scrollTop", "top"]] as const) {
      Object.defineProperty(area, prop, {
        configurable: true,
        get: () => {
          reads += 1;
          return scroll[key];
        },
        set: (v: number) => (scroll[key] = v),
      });
    }

    rerender(ui(false));
    await settle();
    expect(reads).toBe(0);

    Object.assign(scroll, { left: 30, top: 20 });
    rerender(ui(true));
    await settle();
    expect(stage.at).toEqual({ x: -30, y: -20 });
  });
});

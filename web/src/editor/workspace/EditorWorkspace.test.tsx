import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render } from "@testing-library/react";
import { AppProvider, useApp, type StoreDeps } from "../../store";
import { linuxCaptureProfile } from "../../store/platformProfile";
import type { Screenshot } from "../../model/screenshot";
import type { UseWorkspaceCapture } from "./workspaceCapture";

// The stage stands in for the canvas (jsdom has none); it counts the times it is drawn.
const drawn = vi.hoisted(() => ({ count: 0 }));
vi.mock("./captureStageLoader", () => {
  const mod = {
    CaptureStage: (p: { zoom: number }) => {
      drawn.count += 1;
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
  vi.stubGlobal("Image", LoadedImage);
  vi.stubGlobal("ResizeObserver", NoResize);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  app = null;
});

describe("the workspace behind another view", () => {
  it("is not drawn again when another view hides it, and draws a change that reaches it while hidden", async () => {
    const ui = (active: boolean) => (
      <AppProvider deps={storeDeps}>
        <Host active={active} />
      </AppProvider>
    );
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
});

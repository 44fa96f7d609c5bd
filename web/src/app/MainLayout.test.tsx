import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { installFakeShell, type FakeHandler, type FakeShell } from "../../test/support/fakeShell";
import { AppProvider, useApp } from "../store";
import type { StoreDeps } from "../store";
import { linuxCaptureProfile } from "../store/platformProfile";
import { takeWindowSelectorRequest } from "../capture/windowSelectorRequest";
import { markCardPictureShown, resetFirstCardsForTest } from "../library/firstCards";
import { RELEASE_AFTER_HIDDEN_MS } from "../editor/workspace/usePageShown";
import type { Screenshot } from "../model/screenshot";
import { MainLayout } from "./MainLayout";

// The editor is not under test here; it needs a real canvas.
vi.mock("../editor/EditorWorkspace", () => ({ EditorWorkspace: () => null }));
vi.mock("../editor/EditorToolbar", () => ({ EditorToolbar: () => null }));

let shell: FakeShell;
const storeDeps: StoreDeps = {
  loadScreenshotLibrary: async () => [],
  persistScreenshotLibrary: async () => [],
  deleteLibraryImage: async () => undefined,
  revokeScreenshotUrls: () => undefined,
  profile: linuxCaptureProfile,
};

let seen: ReturnType<typeof useApp> | null = null;
function Probe() {
  seen = useApp();
  return null;
}

function mount(handler: FakeHandler, loaded: Screenshot[] = []) {
  shell = installFakeShell(handler);
  const utils = render(
    <AppProvider deps={{ ...storeDeps, loadScreenshotLibrary: async () => loaded }}>
      <MainLayout />
      <Probe />
    </AppProvider>,
  );
  const view = () => utils.container.querySelector("[data-view]")!.getAttribute("data-view");
  return { ...utils, view };
}

const flush = () => act(async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
});

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  globalThis.URL.createObjectURL = vi.fn(() => "blob:vorn://localhost/obj");
});
afterEach(() => {
  cleanup();
  shell.restore();
  takeWindowSelectorRequest();
  seen = null;
  resetFirstCardsForTest();
});

describe("MainLayout outside the workspace", () => {
  it("listens only while another view shows, then asks for the launch mode once", async () => {
    const { view } = mount(() => null);
    await flush();
    expect(shell.subscribed.size).toBe(0);
    fireEvent.click(screen.getByTitle("Library"));
    await flush();
    expect(view()).toBe("library");
    expect([...shell.subscribed].sort()).toEqual(["native-screenshot-captured", "shortcut-triggered"]);
    expect(shell.names().filter((n) => n === "take_initial_capture_mode")).toHaveLength(1);
    fireEvent.click(screen.getByTitle("Settings"));
    await flush();
    expect(shell.subscribed.size).toBe(2);
  });

  it("a region arriving while the library shows is added without annotations and shows the workspace", async () => {
    const { view } = mount(() => null);
    fireEvent.click(screen.getByTitle("Library"));
    await flush();
    act(() => shell.fire("native-screenshot-captured", { data: [1, 2, 3], width: 4, height: 3, annotations: [{ id: "a" }] }));
    await flush();
    expect(seen!.screenshots).toHaveLength(1);
    expect(seen!.screenshots[0].annotations).toEqual([]);
    expect(view()).toBe("workspace");
    expect(shell.names()).toEqual(expect.arrayContaining(["plugin:window|show", "plugin:window|unminimize", "plugin:window|set_focus"]));
    // Back in the workspace: the listeners are gone, so a second result is not taken in here.
    expect(shell.subscribed.size).toBe(0);
  });

  it("a screenshot-captured page event while the library shows is added unchanged", async () => {
    const { view } = mount(() => null);
    fireEvent.click(screen.getByTitle("Library"));
    await flush();
    const detail = { id: "s1", name: "Scroll x", dataUrl: "blob:1", width: 2, height: 2, timestamp: 5, captureMode: "scrolling", capturePlatform: "linux" };
    act(() => {
      window.dispatchEvent(new CustomEvent("screenshot-captured", { detail }));
    });
    await flush();
    expect(seen!.screenshots[0]).toMatchObject(detail);
    expect(view()).toBe("workspace");
  });

  it("two fullscreen hotkeys capture twice and add two screenshots", async () => {
    let n = 0;
    const { view } = mount((name) => (name === "capture_screen" ? { data: [n++, 1], width: 2, height: 2 } : null));
    fireEvent.click(screen.getByTitle("Settings"));
    await flush();
    act(() => {
      shell.fire("shortcut-triggered", "fullscreen");
      shell.fire("shortcut-triggered", "fullscreen");
    });
    await flush();
    const captures = shell.calls.filter((c) => c.name === "capture_screen");
    expect(captures).toHaveLength(2);
    expect(captures[0].args).toEqual({ mode: "fullscreen", copyToCb: true, restoreWindow: true });
    expect(seen!.screenshots).toHaveLength(2);
    expect(seen!.captureMode).toBe("fullscreen");
    expect(view()).toBe("workspace");
  });

  it("a window hotkey switches to the workspace and leaves a pending selector request", async () => {
    const { view } = mount(() => null);
    fireEvent.click(screen.getByTitle("Settings"));
    await flush();
    act(() => shell.fire("shortcut-triggered", "window"));
    await flush();
    expect(view()).toBe("workspace");
    expect(takeWindowSelectorRequest()).toBe(true);
  });

  it("a failed selector start counts capture_failed and keeps the view", async () => {
    const { view } = mount((name) => {
      if (name === "start_region_selection") throw "No monitors found";
      return null;
    });
    fireEvent.click(screen.getByTitle("Library"));
    await flush();
    act(() => shell.fire("shortcut-triggered", "region"));
    await flush();
    expect(shell.calls).toContainEqual({ name: "record_diagnostic_event", args: { event: "capture_failed" } });
    expect(console.error).toHaveBeenCalledWith("Failed to handle region shortcut outside workspace:", "No monitors found");
    expect(view()).toBe("library");
  });

  it("listeners whose registration completes after the view returned are removed at once", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const { view } = mount(async (name) => {
      if (name === "plugin:event|listen") await gate;
      return null;
    });
    fireEvent.click(screen.getByTitle("Library"));
    await flush();
    // Back to the workspace before the shell confirmed the subscriptions.
    act(() => shell.fire("shortcut-triggered", "window"));
    fireEvent.click(screen.getByTitle("Settings"));
    fireEvent.click(screen.getByTitle("Library"));
    await flush();
    expect(view()).toBe("library");
    release();
    await flush();
    act(() => shell.fire("native-screenshot-captured", { data: [1], width: 1, height: 1 }));
    await flush();
    // One live pair of listeners only: one screenshot, not two.
    expect(seen!.screenshots).toHaveLength(1);
    expect(shell.names().filter((n) => n === "take_initial_capture_mode")).toHaveLength(1);
  });

  it("unmounting while registrations are pending leaves no subscription behind", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const { unmount } = mount(async (name) => {
      if (name === "plugin:event|listen") await gate;
      return null;
    });
    fireEvent.click(screen.getByTitle("Library"));
    await flush();
    unmount();
    release();
    await flush();
    expect(shell.subscribed.size).toBe(0);
    expect(shell.names()).not.toContain("take_initial_capture_mode");
  });
});

describe("MainLayout's library kept out of sight", () => {
  const shot = (id: string, ts: number): Screenshot => ({ id, name: `Shot ${id}`, dataUrl: `asset://localhost/${id}`, timestamp: ts, width: 4, height: 3, annotations: [] });
  const libraryView = () => document.querySelector<HTMLElement>("[data-testid=library-view]");
  const cards = () => [...(libraryView()?.querySelectorAll("[data-screenshot-id]") ?? [])].map((c) => c.getAttribute("data-screenshot-id"));
  const idle = () => act(async () => void vi.advanceTimersByTime(1000));
  const setPageHidden = (hidden: boolean) =>
    act(() => {
      Object.defineProperty(document, "visibilityState", { value: hidden ? "hidden" : "visible", configurable: true });
      document.dispatchEvent(new Event("visibilitychange"));
    });
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    delete (document as { visibilityState?: unknown }).visibilityState;
  });

  it("is laid out once the first cards are in and the page is idle; hidden it takes no clicks, focus or reading, and the click shows that same view", async () => {
    const { view } = mount(() => null, [shot("b", 2), shot("a", 1)]);
    await flush();
    await act(async () => void vi.advanceTimersByTime(500));
    // The recent cards' pictures go first.
    expect(libraryView()).toBeNull();
    act(() => markCardPictureShown());
    await idle();
    const kept = libraryView()!;
    const box = kept.parentElement!;
    expect(cards()).toEqual(["b", "a"]);
    expect([box.style.visibility, box.getAttribute("aria-hidden")]).toEqual(["hidden", "true"]);

    // A capture while out of sight is in the list by the time the page is idle.
    act(() => seen!.addScreenshot(shot("c", 3)));
    await idle();
    expect(cards()).toEqual(["c", "b", "a"]);

    fireEvent.click(screen.getByTitle("Library"));
    expect(view()).toBe("library");
    expect(libraryView()).toBe(kept);
    expect([box.style.visibility, box.hasAttribute("aria-hidden")]).toEqual(["", false]);
    expect(kept.textContent).toContain("3 items ready to reopen.");

    // Scrolled down and a card focused, then opened: the view next opens as a fresh one would.
    kept.scrollTop = 400;
    const card = kept.querySelector<HTMLElement>("[data-screenshot-id=b]")!;
    card.focus();
    fireEvent.click(card);
    expect(view()).toBe("workspace");
    expect(seen!.activeScreenshot?.id).toBe("b");
    expect(libraryView()).toBe(kept);
    expect(box.style.visibility).toBe("hidden");
    expect(kept.contains(document.activeElement)).toBe(false);
    expect(kept.scrollTop).toBe(0);
  });

  it("lets go of the kept view once the page has stayed hidden, and lays it out again once shown", async () => {
    mount(() => null, [shot("a", 1)]);
    await flush();
    act(() => markCardPictureShown());
    await idle();
    expect(libraryView()).not.toBeNull();
    setPageHidden(true);
    await act(async () => void vi.advanceTimersByTime(RELEASE_AFTER_HIDDEN_MS + 10));
    expect(libraryView()).toBeNull();
    await idle();
    expect(libraryView()).toBeNull();
    setPageHidden(false);
    await idle();
    expect(cards()).toEqual(["a"]);
  });
});

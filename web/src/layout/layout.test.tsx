import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { installFakeShell, type FakeHandler, type FakeShell } from "../../test/support/fakeShell";
import { AppProvider, type StoreDeps } from "../store";
import { linuxCaptureProfile } from "../store/platformProfile";
import type { Screenshot } from "../model/screenshot";
import { Sidebar } from "./Sidebar";
import { TitleBar } from "./TitleBar";
import { LIBRARY_OVERSCAN_PX, LIBRARY_REST_AFTER_MS, LibraryView, itemsReadyText, libraryRows } from "./LibraryView";

let shell: FakeShell;
const shot = (id: string, ts: number, extra: Partial<Screenshot> = {}): Screenshot => ({
  id, name: `Shot ${id}`, dataUrl: `asset://localhost/${id}`, timestamp: ts, width: 640, height: 480, annotations: [], ...extra,
});

function mount(ui: React.ReactNode, handler: FakeHandler, loaded: Screenshot[] = []) {
  shell = installFakeShell(handler);
  const deps: StoreDeps = {
    loadScreenshotLibrary: async () => loaded,
    persistScreenshotLibrary: async () => [],
    deleteLibraryImage: async () => undefined,
    revokeScreenshotUrls: () => undefined,
    profile: linuxCaptureProfile,
  };
  return render(<AppProvider deps={deps}>{ui}</AppProvider>);
}
const flush = () => act(async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
});
const noop = () => {};
/** The start of a PNG file: signature and header, which is all a card reads before drawing it. */
function pngHeader(width: number, height: number): Uint8Array {
  const out = new Uint8Array(33);
  out.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]);
  const view = new DataView(out.buffer);
  view.setUint32(16, width);
  view.setUint32(20, height);
  return out;
}

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  shell.restore();
  vi.unstubAllGlobals();
});

describe("Sidebar", () => {
  it.each([
    ["no settings file", {}, "Region (Ctrl+Shift+A, Ctrl+Alt+A)"],
    ["legacy keys only", { hotkeyRegion: "Ctrl+Shift+R / Control+Print Screen" }, "Region (Ctrl+Shift+R, Ctrl+PrtSc)"],
    ["a failed read", null, "Region (Ctrl+Shift+A, Ctrl+Alt+A)"],
  ])("shows the bindings with %s", async (_what, settings, title) => {
    mount(<Sidebar onOpenSettings={noop} onOpenLibrary={noop} onOpenWorkspace={noop} />, (name) => {
      if (name === "get_settings") {
        if (settings === null) throw "unreadable";
        return settings;
      }
      return null;
    });
    await flush();
    expect(screen.getByText("Region").closest("button")!.title).toBe(title);
  });

  it("offers no key that another program holds, and follows a save", async () => {
    let settings: Record<string, unknown> = {};
    const status = {
      known: true,
      bindings: [
        { mode: "fullscreen", binding: "printscreen", active: false, heldElsewhere: true, error: "held" },
        { mode: "window", binding: "alt+printscreen", active: false, heldElsewhere: true, error: "held" },
        { mode: "window", binding: "ctrl+f9", active: true, heldElsewhere: false, error: "" },
        { mode: "region", binding: "ctrl+shift+a", active: true, heldElsewhere: false, error: "" },
      ],
    };
    mount(<Sidebar onOpenSettings={noop} onOpenLibrary={noop} onOpenWorkspace={noop} />, (name) =>
      name === "get_settings" ? settings : name === "get_global_shortcut_status" ? status : null,
    );
    await flush();
    const title = (label: string) => screen.getByText(label).closest("button")!.title;
    expect(title("All Screens")).toBe("All Screens");
    expect(title("Window")).toBe("Window");
    settings = { captureHotkeys: { window: ["alt+printscreen", "ctrl+f9"] } };
    await act(async () => {
      window.dispatchEvent(new Event("vorn-settings-saved"));
    });
    await flush();
    expect(title("Window")).toBe("Window (Ctrl+F9)");
  });

  it("marks the store's mode active unless the library is open, and a click only selects the mode", async () => {
    const open = vi.fn();
    mount(<Sidebar onOpenSettings={noop} onOpenLibrary={noop} onOpenWorkspace={open} />, () => ({}));
    await flush();
    expect(document.querySelector("[data-active]")?.getAttribute("data-mode")).toBe("region");
    fireEvent.click(screen.getByText("Window"));
    expect(open).toHaveBeenCalled();
    expect(document.querySelector("[data-active]")?.getAttribute("data-mode")).toBe("window");
    expect(shell.names().filter((n) => n.startsWith("capture") || n.startsWith("start_"))).toEqual([]);
  });

  it("lists recent captures newest first with a count, and a placeholder when none loads", async () => {
    mount(<Sidebar onOpenSettings={noop} onOpenLibrary={noop} onOpenWorkspace={noop} isLibraryOpen />, () => ({}), [shot("b", 2), shot("a", 1)]);
    await flush();
    expect(document.querySelector("[data-active]")).toBeNull();
    expect(screen.getByTestId("section-badge").textContent).toBe("2");
    const cards = [...document.querySelectorAll("[data-testid=recent-list] [data-screenshot-id]")];
    expect(cards.map((c) => c.getAttribute("data-screenshot-id"))).toEqual(["b", "a"]);
    // The asset URL never loads: after it fails the card shows the placeholder.
    const img = cards[0].querySelector("img")!;
    fireEvent.error(img);
    expect(cards[0].querySelector("[data-placeholder]")).not.toBeNull();
  });
});

describe("a recent card with a thumbnail file", () => {
  it("shows the file's picture once read, and never the whole capture meanwhile", async () => {
    let answer!: (r: unknown) => void;
    vi.stubGlobal("fetch", vi.fn(() => new Promise((r) => (answer = r))));
    const made = vi.spyOn(URL, "createObjectURL").mockReturnValue("blob:thumb-a");
    mount(<Sidebar onOpenSettings={noop} onOpenLibrary={noop} onOpenWorkspace={noop} />, () => ({}), [
      shot("a", 1, { thumbnailFile: "/lib/thumbnails/a.pending.png" }),
    ]);
    await flush();
    const card = document.querySelector("[data-screenshot-id=a]")!;
    expect(card.querySelector("img")).toBeNull();
    expect(card.querySelector("[data-placeholder]")).toBeNull();
    await act(async () => answer({ ok: true, arrayBuffer: async () => pngHeader(320, 200).buffer }));
    await flush();
    expect(card.querySelector("img")?.getAttribute("src")).toBe("blob:thumb-a");
    made.mockRestore();
  });
});

describe("the recent list", () => {
  // jsdom lays nothing out: the list's place is what the test scrolls it to, under a 768 px window.
  const STRIDE = 166;
  let scrolled = 0;
  const many = Array.from({ length: 100 }, (_, i) => shot(`s${i}`, 1000 - i));
  async function mountList(open = noop) {
    scrolled = 0;
    mount(<Sidebar onOpenSettings={noop} onOpenLibrary={noop} onOpenWorkspace={open} />, () => ({}), many);
    await flush();
    const list = screen.getByTestId("recent-list");
    list.getBoundingClientRect = () => ({ top: 300 - scrolled, bottom: 300 - scrolled + 100 * STRIDE }) as DOMRect;
    await scrollTo(0);
    return list;
  }
  const scrollTo = (y: number) =>
    act(() => {
      scrolled = y;
      screen.getByTestId("sidebar").firstElementChild!.dispatchEvent(new Event("scroll"));
    });
  const mounted = () => [...document.querySelectorAll("[data-testid=recent-list] [data-screenshot-id]")].map((c) => c.getAttribute("data-screenshot-id"));
  const card = (id: string) => document.querySelector<HTMLElement>(`[data-screenshot-id=${id}]`)!;
  const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => `s${from + i}`);

  it("mounts only the cards near view at the full list's height, and scrolling mounts the rest", async () => {
    const open = vi.fn();
    const list = await mountList(open);
    expect(list.style.height).toBe(`${100 * STRIDE - 6}px`);
    expect(screen.getByTestId("section-badge").textContent).toBe("100");
    // 468 px of the window show the list; 240 px more either side are mounted.
    expect(mounted()).toEqual(range(0, 4));
    await scrollTo(5000);
    expect(mounted()).toEqual(range(26, 34));
    expect(card("s26").style.top).toBe(`${26 * STRIDE}px`);
    expect(card("s30").querySelector("img")?.getAttribute("src")).toBe("asset://localhost/s30");
    expect(card("s30").className).not.toContain("fadeIn");
    fireEvent.click(card("s30"));
    expect(open).toHaveBeenCalled();
    await scrollTo(100 * STRIDE);
    expect(mounted()).toEqual(range(96, 99));
  });

  it("tabs on past the mounted cards and keeps the focused card while it is scrolled away", async () => {
    const into = vi.fn();
    Element.prototype.scrollIntoView = into;
    await mountList();
    card("s4").focus();
    fireEvent.keyDown(card("s4"), { key: "Tab" });
    await flush();
    expect(document.activeElement).toBe(card("s5"));
    expect(into).toHaveBeenCalledTimes(1);
    expect(into.mock.instances[0]).toBe(card("s5"));
    await scrollTo(5000);
    expect(mounted()).toEqual(["s5", ...range(26, 34)]);
    fireEvent.keyDown(card("s5"), { key: "Tab", shiftKey: true });
    await flush();
    expect(document.activeElement).toBe(card("s4"));
    expect(mounted()).toEqual(["s4", ...range(26, 34)]);
    // Between mounted neighbours the page's own Tab order holds.
    await scrollTo(0);
    card("s1").focus();
    expect(fireEvent.keyDown(card("s1"), { key: "Tab" })).toBe(true);
    card("s1").blur();
    await flush();
    expect(mounted()).toEqual(range(0, 4));
    delete (Element.prototype as { scrollIntoView?: unknown }).scrollIntoView;
  });
});

describe("TitleBar", () => {
  it("words and runs the close button by minimise-to-tray, read again after every save", async () => {
    let settings: Record<string, unknown> = { minimizeToTray: false };
    mount(<TitleBar />, (name) => (name === "get_settings" ? settings : null));
    await flush();
    fireEvent.click(screen.getByLabelText("Quit VornScreenshot"));
    await flush();
    expect(shell.names()).toContain("quit_app");
    settings = { minimizeToTray: true };
    await act(async () => {
      window.dispatchEvent(new Event("vorn-settings-saved"));
    });
    await flush();
    fireEvent.click(screen.getByLabelText("Close window to tray"));
    await flush();
    expect(shell.names()).toContain("close_main_window_to_background");
  });

  it("closes to the tray by default and answers the quit flush", async () => {
    mount(<TitleBar />, () => ({}));
    await flush();
    fireEvent.click(screen.getByLabelText("Close window to tray"));
    expect(shell.subscribed.has("vorn-flush-library")).toBe(true);
    shell.fire("vorn-flush-library", null);
    await act(async () => {
      await new Promise((r) => setTimeout(r, 10));
    });
    expect(shell.names()).toEqual(expect.arrayContaining(["close_main_window_to_background", "library_flushed"]));
  });
});

describe("LibraryView", () => {
  it("words the count and sorts newest first; empty shows the start card", async () => {
    expect([1, 2, 0].map(itemsReadyText)).toEqual(["1 item ready to reopen.", "2 items ready to reopen.", "0 items ready to reopen."]);
    const start = vi.fn();
    mount(<LibraryView onOpenScreenshot={noop} onStartCapture={start} />, () => ({}));
    await flush();
    fireEvent.click(screen.getByText("Start capture"));
    expect(start).toHaveBeenCalled();
    cleanup();
    shell.restore();

    const opened = vi.fn();
    mount(<LibraryView onOpenScreenshot={opened} onStartCapture={noop} />, () => ({}), [shot("old", 1), shot("new", 5, { captureMode: "window" })]);
    await flush();
    const cards = [...document.querySelectorAll("[data-screenshot-id]")];
    expect(cards.map((c) => c.getAttribute("data-screenshot-id"))).toEqual(["new", "old"]);
    expect(cards[0].textContent).toContain("Window");
    expect(cards[1].textContent).toContain("Capture");
    expect(cards[1].querySelector("[data-placeholder]")).not.toBeNull();
    fireEvent.click(cards[1]);
    expect(opened).toHaveBeenCalledWith("old");
  });

  it("mounts the rows in view first and the rows past them a moment later; a card draws its thumbnail only while its row is near view", async () => {
    const thumb = (id: string) => `data:image/png;base64,${id}`;
    const many = Array.from({ length: 10_000 }, (_, i) => shot(`s${i}`, 10_000 - i, { thumbnailDataUrl: thumb(`s${i}`) }));
    mount(<LibraryView onOpenScreenshot={noop} onStartCapture={noop} />, () => ({}), many);
    await flush();
    const ids = () => [...document.querySelectorAll("[data-screenshot-id]")].map((c) => c.getAttribute("data-screenshot-id")!);
    const drawn = () =>
      [...document.querySelectorAll("[data-screenshot-id]")].filter((c) => c.querySelector("img")).map((c) => c.querySelector("img")!.getAttribute("src"));
    const first = ids();
    expect(first.length).toBeGreaterThan(0);
    await act(() => new Promise((r) => setTimeout(r, LIBRARY_REST_AFTER_MS + 100)));
    const all = ids();
    expect(all.length).toBeGreaterThan(first.length);
    expect(all.slice(0, first.length)).toEqual(first);
    // The last rows mounted lie past the picture margin: they wait without a picture.
    expect(drawn().length).toBeGreaterThan(0);
    expect(drawn().length).toBeLessThan(all.length);
    expect(drawn()).toEqual(all.slice(0, drawn().length).map(thumb));

    const grid = screen.getByTestId("library-grid");
    const gridTop = vi.spyOn(grid, "getBoundingClientRect").mockReturnValue({ top: -parseFloat(grid.style.height) / 2 } as DOMRect);
    await act(async () => void screen.getByTestId("library-view").dispatchEvent(new Event("scroll")));
    expect(drawn()).not.toContain(thumb("s0"));
    expect(drawn()).toContain(thumb("s5000"));
    gridTop.mockRestore();
  });

  it("mounts only the rows near view of a library of ten thousand, and scrolling brings the next ones", async () => {
    const many = Array.from({ length: 10_000 }, (_, i) => shot(`s${i}`, 10_000 - i));
    mount(<LibraryView onOpenScreenshot={noop} onStartCapture={noop} />, () => ({}), many);
    await flush();
    expect(screen.getByText("10000 items ready to reopen.")).toBeTruthy();
    const ids = () => [...document.querySelectorAll("[data-screenshot-id]")].map((c) => c.getAttribute("data-screenshot-id"));
    const first = ids();
    expect(first.length).toBeGreaterThan(0);
    expect(first.length).toBeLessThan(100);
    expect(first[0]).toBe("s0");
    // The grid keeps the height of every row.
    const grid = screen.getByTestId("library-grid");
    const height = parseFloat(grid.style.height);
    expect(height).toBeGreaterThan(first.length * 100);

    const view = screen.getByTestId("library-view");
    const gridTop = vi.spyOn(grid, "getBoundingClientRect").mockReturnValue({ top: -height / 2 } as DOMRect);
    await act(async () => void view.dispatchEvent(new Event("scroll")));
    const middle = ids();
    expect(middle.length).toBeLessThan(100);
    expect(middle).not.toContain("s0");
    expect(middle).toContain("s5000");
    gridTop.mockRestore();
  });

  it("lays out columns of at least the narrowest width and the rows around the view", () => {
    const cases: [number, number, number, number, number, { columns: number; first: number; last: number }][] = [
      // width, view top, view height, card height, count
      [1000, 0, 800, 200, 10_000, { columns: 4, first: 0, last: Math.floor((800 + LIBRARY_OVERSCAN_PX) / 216) }],
      [100, 0, 800, 200, 3, { columns: 1, first: 0, last: 2 }],
      [1000, 216 * 100, 800, 200, 10_000, { columns: 4, first: 100 - Math.ceil(LIBRARY_OVERSCAN_PX / 216), last: Math.floor((216 * 100 + 800 + LIBRARY_OVERSCAN_PX) / 216) }],
      [1000, 1e9, 800, 200, 10, { columns: 4, first: 2, last: 2 }],
    ];
    for (const [width, top, h, card, count, want] of cases) expect(libraryRows(width, top, h, card, count)).toEqual(want);
  });
});

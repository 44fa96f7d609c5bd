import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Annotation } from "../../model";
import { installFakeShell, type FakeShell } from "../../../test/support/fakeShell";
import type { QuickSessionDeps } from "./session";

// The canvas is not drawn here: the stage hands its pointer handlers to the test, and each
// annotation node shows its record and selection as an element.
const stage: { handlers: Record<string, (e: unknown) => void>; images: Record<string, unknown>[] } = { handlers: {}, images: [] };
const container = document.createElement("div");

vi.mock("react-konva", async () => {
  const React = await import("react");
  const fake = {
    container: () => container,
    scaleX: () => 1,
    scaleY: () => 1,
    x: () => 0,
    y: () => 0,
    getRelativePointerPosition: () => null,
  };
  const Stage = React.forwardRef((p: Record<string, unknown>, ref) => {
    React.useImperativeHandle(ref, () => fake);
    stage.handlers = { down: p.onMouseDown, move: p.onMouseMove, up: p.onMouseUp } as never;
    return React.createElement("div", null, p.children as never);
  });
  const Pass = (p: { children?: unknown }) => React.createElement(React.Fragment, null, p.children as never);
  const Image = (p: Record<string, unknown>) => {
    stage.images.push(p);
    return null;
  };
  return { Stage, Layer: Pass, Group: Pass, Image, Rect: () => null };
});
vi.mock("../../editor/render/EditableAnnotationNode", async () => {
  const React = await import("react");
  return {
    EditableAnnotationNode: (p: { annotation: Annotation; isSelected: boolean }) =>
      React.createElement("i", { "data-node": JSON.stringify(p.annotation), "data-selected": String(p.isSelected) }),
  };
});
vi.mock("../../editor/render/ReadOnlyAnnotations", () => ({ ReadOnlyAnnotations: () => null }));

const { QuickAnnotate } = await import("./QuickAnnotate");

// A whole editor renders per case; a busy machine needs more than the default five seconds.
vi.setConfig({ testTimeout: 30_000 });

class LoadingImage {
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  naturalWidth = 1024;
  width = 1024;
  decoding = "";
  set src(_v: string) {
    queueMicrotask(() => this.onload?.());
  }
}

let frames: FrameRequestCallback[] = [];
let shell: FakeShell;
let written: string[];

beforeEach(() => {
  document.body.appendChild(container);
  frames = [];
  written = [];
  vi.stubGlobal("Image", LoadingImage);
  vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
  vi.stubGlobal("cancelAnimationFrame", () => {});
  shell = installFakeShell(() => null, "overlay");
});
afterEach(() => {
  cleanup();
  shell.restore();
  vi.unstubAllGlobals();
});

function flushFrames() {
  act(() => {
    const f = frames;
    frames = [];
    f.forEach((cb) => cb(0));
  });
}

async function open(region = { x: 100, y: 100, width: 400, height: 300 }) {
  const onClose = vi.fn();
  const deps: Partial<QuickSessionDeps> = {
    exportLayered: async () => "data:image/png;base64,AQ==",
    exportBackground: () => "data:image/png;base64,Ag==",
    copyImage: async () => {},
    emit: async () => {},
    alert: () => {},
    io: {
      getDownloadPath: async (n) => `/dl/${n}`,
      chooseSavePath: async () => null,
      writeFile: async (p) => void written.push(p),
    },
  };
  render(<QuickAnnotate region={region} backgroundImage="data:image/png;base64,AA==" onClose={onClose} sessionDeps={deps} />);
  await act(async () => {});
  return { onClose };
}

const ev = (x: number, y: number) => ({ evt: { clientX: x, clientY: y, button: 0, buttons: 1 }, target: { getParent: () => null } });

function drag(from: [number, number], to: [number, number]) {
  act(() => stage.handlers.down(ev(...from)));
  act(() => stage.handlers.move(ev(...to)));
  act(() => stage.handlers.up(ev(...to)));
}

const nodes = () =>
  [...document.querySelectorAll("[data-node]")].map((n) => ({
    ...(JSON.parse(n.getAttribute("data-node")!) as Annotation),
    selected: n.getAttribute("data-selected") === "true",
  }));

const chooseTool = (label: string) => fireEvent.click(screen.getByRole("button", { name: label }));

describe("drawing", () => {
  it.each([
    ["Arrow (A)", [10, 10], [19, 10], 0],
    ["Arrow (A)", [10, 10], [20, 10], 1],
    ["Rectangle (R)", [10, 10], [18, 40], 0],
    ["Rectangle (R)", [10, 10], [19, 19], 1],
    ["Ellipse (E)", [10, 10], [18, 30], 0],
    ["Ellipse (E)", [10, 10], [19, 19], 1],
    ["Line (L)", [0, 0], [6, 8], 1],
  ] as const)("%s from %j to %j keeps %i", async (tool, from, to, kept) => {
    await open();
    chooseTool(tool);
    drag([...from], [...to]);
    const got = nodes();
    expect(got).toHaveLength(kept);
    if (kept) expect(got[0].selected).toBe(true);
    expect(screen.getByRole("button", { name: tool }).getAttribute("aria-pressed")).toBe("true");
  });

  it("a text box opens the popover only beyond 20 px; blank text closes it and adds nothing", async () => {
    await open();
    chooseTool("Text box (X)");
    drag([10, 10], [30, 60]);
    expect(screen.queryByTestId("text-editor-popover")).toBeNull();
    drag([10, 10], [31, 60]);
    expect(screen.getByTestId("text-editor-popover")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Text"), { target: { value: "   " } });
    fireEvent.click(screen.getByRole("button", { name: "Apply text" }));
    expect(screen.queryByTestId("text-editor-popover")).toBeNull();
    expect(nodes()).toHaveLength(0);
  });

  it("a rectangle dragged past the region's edge stops at the edge", async () => {
    await open({ x: 100, y: 100, width: 400, height: 300 });
    chooseTool("Rectangle (R)");
    drag([350, 250], [900, 700]);
    expect(nodes()[0]).toMatchObject({ x: 350, y: 250, width: 50, height: 50 });
  });

  it("step numbers never go back: 1, 2, undo, then 3", async () => {
    await open();
    chooseTool("Step (N)");
    for (const x of [20, 80]) act(() => stage.handlers.down(ev(x, 20)));
    fireEvent.click(screen.getByRole("button", { name: "Undo" }));
    act(() => stage.handlers.down(ev(140, 20)));
    expect(nodes().map((n) => n.stepNumber)).toEqual([1, 3]);
    fireEvent.click(screen.getByRole("button", { name: "Redo" }));
    expect(nodes().map((n) => n.stepNumber)).toEqual([1, 3]); // drawing after undo emptied the redo stack
  });
});

describe("region changes", () => {
  it("moving the region 30 px right moves the annotations 30 px left; resizing from the right moves nothing", async () => {
    const seen: unknown[] = [];
    render(<QuickAnnotate region={{ x: 100, y: 100, width: 400, height: 300 }} backgroundImage={null} onClose={() => {}} onRegionChange={(r) => seen.push(r)} />);
    chooseTool("Rectangle (R)");
    drag([50, 50], [150, 120]);
    const strip = document.querySelector('[data-handle="move"][data-side="top"]')!;
    fireEvent.pointerDown(strip, { clientX: 300, clientY: 100 });
    for (const x of [310, 320, 330]) fireEvent.pointerMove(window, { clientX: x, clientY: 100 });
    fireEvent.pointerUp(window);
    flushFrames();
    expect(nodes()[0]).toMatchObject({ x: 20, y: 50 });
    expect(seen).toEqual([{ x: 130, y: 100, width: 400, height: 300 }]); // three moves, one frame

    fireEvent.pointerDown(document.querySelector('[data-handle="e"]')!, { clientX: 530, clientY: 250 });
    fireEvent.pointerMove(window, { clientX: 600, clientY: 250 });
    fireEvent.pointerUp(window);
    flushFrames();
    expect(nodes()[0]).toMatchObject({ x: 20, y: 50 });
    expect(seen[1]).toEqual({ x: 130, y: 100, width: 470, height: 300 });
  });
});

describe("text input open while the region moves", () => {
  it.each(["Text box (X)", "Text (T)"])("%s lands where it was written on the desktop, as the other marks do", async (tool) => {
    render(<QuickAnnotate region={{ x: 100, y: 100, width: 400, height: 300 }} backgroundImage={null} onClose={() => {}} />);
    chooseTool("Rectangle (R)");
    drag([50, 50], [150, 120]);
    chooseTool(tool);
    drag([60, 60], [160, 120]);
    expect(screen.getByTestId("text-editor-popover")).toBeTruthy();
    const strip = document.querySelector('[data-handle="move"][data-side="top"]')!;
    fireEvent.pointerDown(strip, { clientX: 300, clientY: 100 });
    fireEvent.pointerMove(window, { clientX: 330, clientY: 120 });
    fireEvent.pointerUp(window);
    flushFrames();
    fireEvent.change(screen.getByLabelText("Text"), { target: { value: "hello" } });
    fireEvent.click(screen.getByRole("button", { name: "Apply text" }));
    const [rect, text] = nodes();
    expect(rect).toMatchObject({ x: 20, y: 30 });
    expect(text).toMatchObject({ text: "hello", x: 30, y: 40 });
  });
});

describe("keys", () => {
  it("a capture hotkey (Ctrl+Shift+S) is left alone while Ctrl+S saves to Downloads", async () => {
    await open();
    const scrolling = new KeyboardEvent("keydown", { key: "S", ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true });
    await act(async () => void window.dispatchEvent(scrolling));
    expect(scrolling.defaultPrevented).toBe(false);
    expect(written).toEqual([]);
    const save = new KeyboardEvent("keydown", { key: "s", ctrlKey: true, bubbles: true, cancelable: true });
    await act(async () => void window.dispatchEvent(save));
    await act(async () => {});
    expect(save.defaultPrevented).toBe(true);
    expect(written).toHaveLength(1);
    expect(written[0]).toMatch(/^\/dl\/vornscreenshot_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.png$/);
  });

  it("before the image has loaded Copy and the saves are disabled", async () => {
    render(<QuickAnnotate region={{ x: 0, y: 0, width: 50, height: 50 }} backgroundImage={null} onClose={() => {}} />);
    for (const name of ["Copy (Ctrl+C)", "Save to Downloads (Ctrl+S)", "Save options"])
      expect((screen.getByRole("button", { name }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("with only a part of the image, Copy and the saves wait while the region reaches past that part", async () => {
    const image = Object.assign(document.createElement("canvas"), { width: 1024, height: 768 });
    const copy = () => (screen.getByRole("button", { name: "Copy (Ctrl+C)" }) as HTMLButtonElement).disabled;
    const at = (region: { x: number; y: number; width: number; height: number }) => (
      <QuickAnnotate region={region} backgroundImage={image} backgroundPart={{ x: 80, y: 80, width: 500, height: 400 }} onClose={() => {}} />
    );
    const view = render(at({ x: 100, y: 100, width: 400, height: 300 }));
    await act(async () => {});
    expect(copy()).toBe(false);
    // The part's pixels lie over the part, wherever the region is.
    expect(stage.images.at(-1)).toMatchObject({ image, x: -20, y: -20, width: 500, height: 400 });
    view.rerender(at({ x: 100, y: 100, width: 600, height: 300 }));
    await act(async () => {});
    expect(copy()).toBe(true);
    const save = new KeyboardEvent("keydown", { key: "s", ctrlKey: true, bubbles: true, cancelable: true });
    await act(async () => void window.dispatchEvent(save));
    expect(written).toEqual([]);
    // The whole image lies over the whole page.
    view.rerender(<QuickAnnotate region={{ x: 100, y: 100, width: 600, height: 300 }} backgroundImage={image} onClose={() => {}} />);
    await act(async () => {});
    expect(stage.images.at(-1)).toMatchObject({ image, x: -100, y: -100, width: window.innerWidth, height: window.innerHeight });
    expect(copy()).toBe(false);
  });
});

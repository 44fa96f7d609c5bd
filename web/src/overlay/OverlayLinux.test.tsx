import { Profiler } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { deflateSync } from "node:zlib";
import { OverlayLinux, sliceCanvas, slicePartCanvas } from "./OverlayLinux";
import { expandRuns, inflate } from "./slicePack.js";
import type { QuickEditorProps } from "./quickEditorSlot";
import { Bus, makePage } from "../../test/support/overlayHarness";

afterEach(cleanup);

describe("expandRuns", () => {
  const R = 0x80000000;
  it.each([
    ["a repeat", [R | 3, 7], 3, [7, 7, 7]],
    ["literals then a repeat", [2, 5, 6, R | 2, 1], 4, [5, 6, 1, 1]],
    ["a repeat short of the band", [R | 2, 1], 3, null],
    ["a repeat past the band", [R | 4, 1], 3, null],
    ["literals missing their pixels", [3, 1, 2], 3, null],
    ["a repeat without its pixel", [1, 4, R | 2], 3, null],
    ["an empty literal", [0, R | 2, 1], 2, null],
  ])("%s", (_n, words, size, expected) => {
    const out = new Uint32Array(size);
    const ok = expandRuns(Uint32Array.from(words), out);
    expect(ok ? [...out] : null).toEqual(expected);
  });
});

describe("sliceCanvas", () => {
  // One band of `rows` rows, 4 pixels wide, holding the given zlib stream.
  const slice = (rows: number, band: Uint8Array): ArrayBuffer => {
    const out = new Uint8Array(20 + band.byteLength);
    const v = new DataView(out.buffer);
    [4, rows, 1, rows, band.byteLength].forEach((n, k) => v.setUint32(k * 4, n, true));
    out.set(band, 20);
    return out.buffer;
  };
  const words = (w: number[]) => new Uint8Array(Uint32Array.from(w).buffer);
  const drawn: ImageData[] = [];
  const doc = {
    createElement: () => ({ getContext: () => ({ drawImage: () => undefined }) }) as unknown as HTMLCanvasElement,
  };
  const toImage = async (d: ImageData) => {
    drawn.push(d);
    return {} as CanvasImageSource;
  };

  it("decodes a band at its largest (every pixel a run of one) and refuses one that inflates past it, without inflating it whole", async () => {
    await sliceCanvas(slice(1, deflateSync(words([1, 10, 1, 11, 1, 12, 1, 13]))), doc, undefined, toImage);
    expect([...new Uint32Array(drawn.at(-1)!.data.buffer)]).toEqual([10, 11, 12, 13]);

    const bomb = deflateSync(new Uint8Array(64 << 20));
    await expect(sliceCanvas(slice(1, bomb), doc, undefined, toImage)).rejects.toThrow("inflates past its size");
    await expect(inflate(bomb, 1 << 20)).rejects.toThrow("inflates past its size");
    expect((await inflate(deflateSync(new Uint8Array(1 << 20)), 1 << 20)).byteLength).toBe(1 << 20);
  });
});

describe("slicePartCanvas", () => {
  // Where the part lies in a slice of the given size, then the part as a slice of its own: one band, one row.
  const part = (at: number[], pixels: number[]): ArrayBuffer => {
    const band = deflateSync(new Uint8Array(Uint32Array.from([pixels.length, ...pixels]).buffer));
    const out = new Uint8Array(16 + 20 + band.byteLength);
    const v = new DataView(out.buffer);
    [...at, pixels.length, 1, 1, 1, band.byteLength].forEach((n, k) => v.setUint32(k * 4, n, true));
    out.set(band, 36);
    return out.buffer;
  };
  const draws: unknown[][] = [];
  const made: { width: number; height: number }[] = [];
  const doc = {
    createElement: () => {
      const c = { width: 0, height: 0, getContext: () => ({ drawImage: (...a: unknown[]) => draws.push(a.slice(1)) }) };
      made.push(c);
      return c as unknown as HTMLCanvasElement;
    },
  };
  const toImage = async () => ({}) as CanvasImageSource;

  it("draws the part on a canvas of its own size and answers what it covers in page pixels", async () => {
    const got = await slicePartCanvas(part([2, 1, 8, 4], [5, 6, 7]), { width: 16, height: 8 }, doc, undefined, toImage);
    expect(made.at(-1)).toMatchObject({ width: 3, height: 1 });
    expect(draws.at(-1)).toEqual([0, 0]);
    expect(got.part).toEqual({ x: 4, y: 2, width: 6, height: 2 });
  });

  it("refuses a part that does not lie in its slice, or an answer too short for its head", async () => {
    await expect(slicePartCanvas(part([6, 1, 8, 4], [5, 6, 7]), { width: 8, height: 4 }, doc, undefined, toImage)).rejects.toThrow("outside its slice");
    await expect(slicePartCanvas(new ArrayBuffer(12), { width: 8, height: 4 }, doc, undefined, toImage)).rejects.toThrow("too short");
  });
});

describe("OverlayLinux", () => {
  it("paints dim layer and slice in one frame, mounts the quick editor over a drag, a right click on it cancels", async () => {
    let decoded!: () => void;
    const bus = new Bus();
    const page = makePage(bus, { decodeImage: () => new Promise((r) => (decoded = r)) });
    const seen: QuickEditorProps[] = [];
    const Editor = (p: QuickEditorProps) => {
      seen.push(p);
      return <div data-testid="editor" onMouseDown={(e) => e.stopPropagation()} />;
    };
    const view = render(<OverlayLinux quickEditor={Editor} deps={page.deps} />);
    await act(async () => undefined);
    expect(view.container.innerHTML).toBe("");
    await act(async () => decoded());
    const surface = view.container.querySelector<HTMLElement>("[data-overlay-surface]")!;
    expect(surface.style.background).toContain("data:image/png;base64,AAAA");
    expect(view.container.querySelector("[data-layer=dim]")).toBeTruthy();

    fireEvent.mouseDown(surface, { clientX: 100, clientY: 100, button: 0 });
    await act(async () => {
      page.win.dispatchEvent(new MouseEvent("mousemove", { clientX: 500, clientY: 400 }));
      page.win.dispatchEvent(new MouseEvent("mouseup", { clientX: 500, clientY: 400, button: 0 }));
    });
    expect(seen.at(-1)).toMatchObject({ region: { x: 100, y: 100, width: 400, height: 300 }, backgroundImage: "data:image/png;base64,AAAA" });
    expect(view.container.querySelector("[data-layer=pill]")).toBeNull();

    const before = bus.emitted.length;
    fireEvent.contextMenu(view.getByTestId("editor"));
    await act(async () => undefined);
    expect(bus.emitted.slice(before).map((e) => e.event)).toEqual(["overlay-drag-end", "region-cancelled"]);
    expect(page.names().at(-1)).toBe("close_overlay_windows");

    view.unmount();
    page.win.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    await act(async () => undefined);
    expect(bus.emitted.length).toBe(before + 2);
  });

  it("over the cover it draws nothing until an editor has its part, then only that part; all of it once the slice is in", async () => {
    let decoded!: () => void;
    const page = makePage(new Bus(), {
      decodeImage: () => new Promise((r) => (decoded = r)),
      answers: {
        take_overlay_input: () => [
          { type: "press", x: 100, y: 100, button: 0 },
          { type: "release", x: 500, y: 400, button: 0 },
        ],
      },
    });
    const canvas = document.createElement("canvas");
    let partIn!: () => void;
    page.deps.loadPart = () => new Promise((r) => (partIn = () => r({ canvas, part: { x: 84, y: 84, width: 1132, height: 536 } })));
    const seen: QuickEditorProps[] = [];
    const view = render(<OverlayLinux quickEditor={(p) => (seen.push(p), null)} deps={page.deps} />);
    await act(async () => undefined);
    const shown = () => view.container.querySelector<HTMLElement>("[data-layer=shown]")!.style;
    expect([shown().width, shown().height]).toEqual(["0px", "0px"]);
    expect(seen.at(-1)).toMatchObject({ region: { x: 100, y: 100, width: 400, height: 300 }, backgroundImage: null });
    await act(async () => partIn());
    expect([shown().left, shown().top, shown().width, shown().height]).toEqual(["84px", "84px", "1132px", "536px"]);
    expect(view.container.querySelector("[data-layer=slice] canvas")).toBe(canvas);
    expect(seen.at(-1)).toMatchObject({ backgroundImage: canvas, backgroundPart: { x: 84, y: 84, width: 1132, height: 536 } });
    page.runFrames();
    page.runFrames();
    await act(async () => undefined);
    await act(async () => decoded());
    expect([shown().inset, shown().width]).toEqual(["0", ""]);
    expect(seen.at(-1)).toMatchObject({ backgroundImage: "data:image/png;base64,AAAA", backgroundPart: null });
  });

  it("the close button cancels without starting a drag", async () => {
    const bus = new Bus();
    const page = makePage(bus);
    const view = render(<OverlayLinux quickEditor={() => null} deps={page.deps} />);
    await act(async () => undefined);
    const close = view.container.querySelector<HTMLElement>("[data-layer=close]")!;
    fireEvent.mouseDown(close, { button: 0 });
    fireEvent.click(close);
    await act(async () => undefined);
    expect(bus.emitted.map((e) => e.event)).toEqual(["overlay-drag-end", "region-cancelled"]);
  });

  it("a drag on screen follows the pointer without a render: box, its clear view of the desktop and the size label move", async () => {
    const page = makePage(new Bus());
    let commits = 0;
    const edited: QuickEditorProps["region"][] = [];
    const Editor = (p: QuickEditorProps) => {
      edited.push(p.region);
      return null;
    };
    const view = render(
      <Profiler id="overlay" onRender={() => commits++}>
        <OverlayLinux quickEditor={Editor} deps={page.deps} />
      </Profiler>,
    );
    await act(async () => undefined);
    const surface = view.container.querySelector<HTMLElement>("[data-overlay-surface]")!;
    fireEvent.mouseDown(surface, { clientX: 100, clientY: 100, button: 0 });
    await act(async () => page.win.dispatchEvent(new MouseEvent("mousemove", { clientX: 300, clientY: 200 })));
    const box = view.container.querySelector<HTMLElement>("[data-layer=region]")!;
    expect(box.style).toMatchObject({ left: "100px", top: "100px", width: "200px", height: "100px" });
    expect(view.container.querySelector("[data-layer=dim]")).toBeTruthy();
    const before = commits;
    for (const [x, y] of [[400, 250], [350.4, 180.6], [90, 60]]) {
      await act(async () => page.win.dispatchEvent(new MouseEvent("mousemove", { clientX: x, clientY: y })));
    }
    expect(commits).toBe(before);
    expect(box.style).toMatchObject({ left: "90px", top: "60px", width: "10px", height: "40px" });
    const inner = box.querySelector<HTMLElement>("[data-layer=clear] > div")!;
    expect([inner.style.left, inner.style.top]).toEqual(["-90px", "-60px"]);
    expect(box.querySelector("[data-size-label]")!.textContent).toBe("10 x 40");
    // The release still ends in the editor's region, which is the last one shown.
    await act(async () => page.win.dispatchEvent(new MouseEvent("mouseup", { clientX: 90, clientY: 60, button: 0 })));
    expect(edited.at(-1)).toEqual({ x: 90, y: 60, width: 10, height: 40 });
  });
});

describe("the shipped overlay page's deps", () => {
  it("read no test seam from the page's storage: a key left there never holds the scrolling picker", async () => {
    const { shellOverlayDeps } = await import("./OverlayLinux");
    window.localStorage.setItem("vorn.test.holdOverlayArming", "1");
    try {
      let deps: ReturnType<typeof shellOverlayDeps> | null = null;
      try {
        deps = shellOverlayDeps();
      } catch {
        // Outside the shell the window label may be missing: the check below is on the source then.
      }
      if (deps) expect(deps.armingHeld).toBeUndefined();
      const source = (await import("./OverlayLinux?raw")).default as string;
      expect(source).not.toMatch(/localStorage/);
      // A region chosen before the page has the whole desktop opens its editor over the window's cover.
      if (deps) expect(deps.loadPart).toBeTypeOf("function");
      else expect(source).toMatch(/^\s*loadPart,$/m);
    } finally {
      window.localStorage.removeItem("vorn.test.holdOverlayArming");
    }
  });
});

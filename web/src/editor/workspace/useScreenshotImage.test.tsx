import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useScreenshotImage, type LoadableScreenshot } from "./useScreenshotImage";
import { createInteractionLock } from "./useInteractionLock";

// Images that load or fail only when the test says so.
const pending: FakeImage[] = [];
class FakeImage {
  onload: (() => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  naturalWidth = 10;
  naturalHeight = 10;
  src = "";
  constructor() {
    pending.push(this);
  }
}
const find = (src: string) => pending.find((i) => i.src === src)!;

beforeEach(() => {
  pending.length = 0;
  vi.stubGlobal("Image", FakeImage);
});
afterEach(() => vi.unstubAllGlobals());

const shot = (id: string, extra: Partial<LoadableScreenshot> = {}): LoadableScreenshot => ({ id, dataUrl: `data:${id}`, ...extra });

describe("the bitmap belongs to one screenshot", () => {
  it("hides the previous bitmap while the next one loads, and ignores a stale load", () => {
    const readFile = vi.fn();
    const { result, rerender } = renderHook(({ s }) => useScreenshotImage(s, readFile), { initialProps: { s: shot("a") } });
    act(() => find("data:a").onload!());
    const a = result.current;
    expect(a).toBe(find("data:a"));

    rerender({ s: shot("b") });
    expect(result.current).toBeNull();
    const b = find("data:b");
    const onloadB = b.onload!;
    rerender({ s: shot("c") });
    // The stale load is stopped; should its load event still come, it changes nothing.
    expect(b).toMatchObject({ src: "", onload: null });
    act(() => onloadB());
    expect(result.current).toBeNull();
    // The bitmap on screen is let go only once its successor is there.
    expect(a!.src).toBe("data:a");
    act(() => find("data:c").onload!());
    expect(result.current).toBe(find("data:c"));
    expect(a!.src).toBe("");
  });

  it("keeps the same screenshot's bitmap while it reloads", () => {
    const { result, rerender } = renderHook(({ s }) => useScreenshotImage(s, vi.fn()), { initialProps: { s: shot("a") } });
    act(() => find("data:a").onload!());
    const first = result.current;
    rerender({ s: shot("a", { dataUrl: "data:a2" }) });
    expect(result.current).toBe(first);
  });

  it("reads the file once the first thumbnail arrives, and not again for later thumbnails", async () => {
    vi.spyOn(URL, "createObjectURL").mockReturnValue("blob:file");
    const readFile = vi.fn(async () => Uint8Array.from([1]));
    const file = { originalFilePath: "/lib/a.png" };
    const { result, rerender } = renderHook(({ s }) => useScreenshotImage(s, readFile), { initialProps: { s: shot("a", file) } });
    act(() => find("data:a").onload!());
    expect(readFile).not.toHaveBeenCalled();

    await act(async () => rerender({ s: shot("a", { ...file, thumbnailDataUrl: "data:t1" }) }));
    expect(readFile).toHaveBeenCalledTimes(1);
    act(() => find("blob:file").onload!());
    const shown = result.current;
    for (const t of ["data:t2", "data:t3"]) await act(async () => rerender({ s: shot("a", { ...file, thumbnailDataUrl: t }) }));
    expect(readFile).toHaveBeenCalledTimes(1);
    expect(result.current).toBe(shown);
  });

  it("reads the file when the preview fails, and shows nothing when both fail", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
    const revoke = vi.spyOn(URL, "revokeObjectURL");
    vi.spyOn(URL, "createObjectURL").mockReturnValue("blob:one");
    const readFile = vi.fn(async () => Uint8Array.from([1]));
    const { result, unmount } = renderHook(() => useScreenshotImage(shot("a", { originalFilePath: "/lib/a.png" }), readFile));
    await act(async () => find("data:a").onerror!("bad"));
    expect(warn).toHaveBeenCalledWith("Preview URL failed to load, falling back to direct file read:", "/lib/a.png");
    expect(readFile).toHaveBeenCalledWith("/lib/a.png");
    act(() => find("blob:one").onload!());
    expect(result.current).toBe(find("blob:one"));
    unmount();
    expect(revoke).toHaveBeenCalledWith("blob:one");
  });
});

describe("interaction lock", () => {
  it("counts nested holds and never goes below zero", () => {
    const l = createInteractionLock();
    l.endInteraction();
    expect(l.isInteractionLocked()).toBe(false);
    l.beginInteraction();
    l.beginInteraction();
    l.endInteraction();
    expect(l.isInteractionLocked()).toBe(true);
    l.endInteraction();
    expect(l.isInteractionLocked()).toBe(false);
  });
});

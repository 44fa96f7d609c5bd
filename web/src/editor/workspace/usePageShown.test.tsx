import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useCardsFirst, useShownScreenshot } from "./usePageShown";
import { markCardPictureShown, resetFirstCardsForTest } from "../../library/firstCards";
import { useScreenshotImage, type LoadableScreenshot } from "./useScreenshotImage";

const images: FakeImage[] = [];
class FakeImage {
  onload: (() => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  naturalWidth = 10;
  naturalHeight = 10;
  src = "";
  constructor() {
    images.push(this);
  }
}

// A page whose visibility the test sets.
function page() {
  const doc = new EventTarget() as EventTarget & { visibilityState: string };
  doc.visibilityState = "visible";
  return {
    doc: doc as unknown as Document,
    set(state: "visible" | "hidden") {
      doc.visibilityState = state;
      doc.dispatchEvent(new Event("visibilitychange"));
    },
  };
}

beforeEach(() => {
  images.length = 0;
  vi.useFakeTimers();
  vi.stubGlobal("Image", FakeImage);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const GRACE = 3000;
type Shot = LoadableScreenshot & { thumbnailFile?: string };
const shot = (extra: Partial<Shot> = {}): Shot => ({ id: "a", dataUrl: "data:a", thumbnailDataUrl: "data:t", ...extra });
const readFile = async () => new Uint8Array([1]);

function editor(s: Shot, p = page()) {
  const view = renderHook(({ s }) => useScreenshotImage(useShownScreenshot(s, GRACE, p.doc), readFile), { initialProps: { s } });
  return { ...view, page: p };
}

async function loadLatest() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
  act(() => images.filter((i) => !isPrunePixel(i)).pop()!.onload!());
}

const isPrunePixel = (i: FakeImage) => i.src.startsWith("data:image/gif;");

describe("the editor lets go of its drawing while the window is hidden", () => {
  it("releases the decoded capture after the grace and decodes it again when shown", async () => {
    const { result, page } = editor(shot());
    await loadLatest();
    const first = result.current!;
    expect(first).toBe(images[images.length - 1]);

    // A capture hides the window for an instant: nothing is let go.
    act(() => page.set("hidden"));
    act(() => vi.advanceTimersByTime(GRACE - 1));
    act(() => page.set("visible"));
    act(() => vi.advanceTimersByTime(GRACE * 2));
    expect(result.current).toBe(first);
    expect(first.src).not.toBe("");

    act(() => page.set("hidden"));
    act(() => vi.advanceTimersByTime(GRACE));
    expect(result.current).toBeNull();
    expect(first.src).toBe("");
    // The engine frees those pixels when its cache next prunes; a one-pixel load has it prune now.
    expect(images.some(isPrunePixel)).toBe(false);
    act(() => vi.advanceTimersByTime(0));
    expect(images.filter(isPrunePixel)).toHaveLength(1);

    act(() => page.set("visible"));
    await loadLatest();
    expect(result.current).not.toBeNull();
    expect(result.current).not.toBe(first);
  });

  it("keeps drawing a capture still waiting for its thumbnail, and lets go once it has one", async () => {
    const p = page();
    p.set("hidden");
    const { result, rerender } = editor(shot({ thumbnailDataUrl: undefined }), p);
    act(() => vi.advanceTimersByTime(GRACE));
    await loadLatest();
    const img = result.current!;
    expect(img).not.toBeNull();

    rerender({ s: shot({ thumbnailFile: "/lib/thumbnails/a.b.png" }) });
    expect(result.current).toBeNull();
    expect(img.src).toBe("");
  });
});

describe("a page that starts hidden", () => {
  it("decodes nothing until it shows", async () => {
    const p = page();
    p.set("hidden");
    const { result } = editor(shot(), p);
    act(() => vi.advanceTimersByTime(GRACE * 2));
    expect(images).toHaveLength(0);
    act(() => p.set("visible"));
    await loadLatest();
    expect(result.current).not.toBeNull();
  });
});

describe("at start the recent cards go first", () => {
  beforeEach(() => resetFirstCardsForTest());
  const WAIT = 800;

  it("draws a capture restored from the library once a card has shown its picture, or after the wait", () => {
    const restored = shot({ thumbnailFile: "/lib/thumbnails/a.b.png" });
    const { result } = renderHook(() => useCardsFirst(restored, WAIT));
    expect(result.current).toBeNull();
    act(() => markCardPictureShown());
    expect(result.current).toBe(restored);

    resetFirstCardsForTest();
    const late = renderHook(() => useCardsFirst(restored, WAIT));
    act(() => vi.advanceTimersByTime(WAIT - 1));
    expect(late.result.current).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(late.result.current).toBe(restored);
  });

  it("never holds back a new capture, nor takes it off when its thumbnail arrives", () => {
    const fresh = shot({ thumbnailDataUrl: undefined });
    const { result, rerender } = renderHook(({ s }) => useCardsFirst(s, WAIT), { initialProps: { s: fresh } });
    expect(result.current).toBe(fresh);
    const thumbnailed = { ...fresh, thumbnailFile: "/lib/thumbnails/a.b.png" };
    rerender({ s: thumbnailed });
    expect(result.current).toBe(thumbnailed);
  });
});

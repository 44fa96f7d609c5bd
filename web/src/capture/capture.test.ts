import { afterEach, describe, expect, it, vi } from "vitest";
import { linuxCaptureProfile as p } from "../store/platformProfile";
import { OPEN_WINDOW_SELECTOR_EVENT, requestWindowSelector, takeWindowSelectorRequest, watchWindowSelectorRequests } from "./windowSelectorRequest";

describe("Linux capture profile", () => {
  const scrolling = { captureMode: "scrolling", capturePlatform: "linux" };
  const region = { captureMode: "region", capturePlatform: "linux" };
  const full = { captureMode: "fullscreen", capturePlatform: "linux" };

  it("timings of a scrolling capture and of a region capture", () => {
    expect([p.getThumbnailDelayMs(scrolling), p.getInitialClipboardDelayMs(scrolling), p.getLibrarySyncDelayMs(scrolling, 120)]).toEqual([6000, 7000, 3000]);
    expect([p.getThumbnailDelayMs(region), p.getInitialClipboardDelayMs(region), p.getLibrarySyncDelayMs(region, 120)]).toEqual([400, undefined, 120]);
    expect(p.getLibrarySyncDelayMs(null, 120)).toBe(120);
    expect(p.getThumbnailDelayMs({ captureMode: "scrolling" })).toBe(400);
  });

  it.each<[object | null, string, number, boolean]>([
    [full, "fullscreen", 8_000_000, false],
    [full, "fullscreen", 8_000_001, true],
    [scrolling, "scrolling", 8_000_001, true],
    [full, "monitor", 50_000_000, false],
    [{ captureMode: "fullscreen" }, "fullscreen", 9_000_000, false],
    [null, "fullscreen", 9_000_000, false],
  ])("defer first copy of %j as %s with %i bytes: %s", (shot, mode, bytes, expected) => {
    expect(p.shouldDeferImmediateClipboardCopy(shot, mode, bytes)).toBe(expected);
  });

  it("never awaits the first copy; a window id other than 0 means a window capture", () => {
    expect(p.shouldAwaitInitialClipboardCopy(full, "fullscreen")).toBe(false);
    expect([p.shouldUseWindowCaptureForRegion(123), p.shouldUseWindowCaptureForRegion(0), p.shouldUseWindowCaptureForRegion(null)]).toEqual([true, false, false]);
  });
});

describe("window selector request", () => {
  afterEach(() => {
    takeWindowSelectorRequest();
    vi.useRealTimers();
  });

  it("a request made before the capture flow listens opens the selector once, when it starts", async () => {
    const open = vi.fn();
    requestWindowSelector();
    // The announcing event fires before anyone listens.
    await new Promise((r) => requestAnimationFrame(() => r(null)));
    await new Promise((r) => setTimeout(r, 0));
    const stop = watchWindowSelectorRequests(open);
    expect(open).toHaveBeenCalledTimes(1);
    window.dispatchEvent(new Event(OPEN_WINDOW_SELECTOR_EVENT));
    expect(open).toHaveBeenCalledTimes(1);
    stop();
  });

  it("a request while listening opens once on its event", async () => {
    const open = vi.fn();
    const stop = watchWindowSelectorRequests(open);
    expect(open).not.toHaveBeenCalled();
    requestWindowSelector();
    await new Promise((r) => requestAnimationFrame(() => r(null)));
    await new Promise((r) => setTimeout(r, 0));
    expect(open).toHaveBeenCalledTimes(1);
    stop();
    expect(takeWindowSelectorRequest()).toBe(false);
  });
});

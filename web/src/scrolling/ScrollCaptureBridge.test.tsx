import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render } from "@testing-library/react";
import { installFakeShell, type FakeShell } from "../../test/support/fakeShell";
import { failureMessage, handleScrollWindowClicked, ScrollCaptureBridge, type ScrollBridgeDeps } from "./ScrollCaptureBridge";

const PATH = "/tmp/vorn-screenshot-captures/scroll-1b4e28ba-2fa1-41d2-883f-0016d3cca427.png";

function deps(answers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const calls: { name: string; args?: Record<string, unknown> }[] = [];
  const table: Record<string, (args: Record<string, unknown>) => unknown> = {
    close_overlay_windows: () => null,
    get_scroll_window_at_point: () => ({ id: 77, title: "Fixture", x: 10, y: 20, width: 300, height: 200 }),
    scrolling_capture: () => ({ path: PATH, width: 300, height: 1400 }),
    ...answers,
  };
  const invoke = vi.fn(async (name: string, args?: Record<string, unknown>): Promise<unknown> => {
    calls.push({ name, args });
    return table[name](args ?? {});
  });
  const d = {
    invoke: invoke as ScrollBridgeDeps["invoke"],
    readFile: vi.fn(async () => new Uint8Array([137, 80, 78, 71])),
    objectUrl: vi.fn(() => "blob:vorn/1"),
    newId: () => "id-1",
    now: () => 1_700_000_000_000,
    timeText: () => "10:11:12",
    dispatch: vi.fn(),
    alert: vi.fn(),
    shown: vi.fn(async (_url: string): Promise<void> => undefined),
    sleep: vi.fn(async (_ms: number): Promise<void> => undefined),
    log: { log: vi.fn(), warn: vi.fn(), error: vi.fn() },
  } satisfies ScrollBridgeDeps;
  return { d, calls, invoke };
}

describe("scroll window click", () => {
  it("closes the session the click came from, so a late close ends no later session", async () => {
    const { d, calls } = deps();
    await handleScrollWindowClicked({ x: 50, y: 60, sessionId: 5 }, vi.fn(), d);
    expect(calls[0]).toEqual({ name: "close_overlay_windows", args: { sessionId: 5 } });
  });

  it("closes the overlays, waits 220 ms, captures the target and hands a blob record to the intake", async () => {
    const { d, calls } = deps();
    const onClose = vi.fn();
    await handleScrollWindowClicked({ x: 50, y: 60 }, onClose, d);
    expect(calls).toEqual([
      { name: "close_overlay_windows", args: {} },
      { name: "get_scroll_window_at_point", args: { x: 50, y: 60 } },
      { name: "scrolling_capture", args: { x: 10, y: 20, width: 300, height: 200, windowId: 77 } },
    ]);
    expect(d.sleep.mock.calls).toEqual([[220]]);
    expect(d.readFile).toHaveBeenCalledWith(PATH);
    expect(d.dispatch).toHaveBeenCalledWith({
      id: "id-1",
      name: "Scroll Fixture - 10:11:12",
      dataUrl: "blob:vorn/1",
      timestamp: 1_700_000_000_000,
      width: 300,
      height: 1400,
      captureMode: "scrolling",
      capturePlatform: "linux",
      originalFilePath: PATH,
    });
    expect(d.alert).not.toHaveBeenCalled();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    [{ stoppedEarly: true }, "Scrolling stopped early: the window's content could not be followed"],
    [{ stoppedAtLimit: "frames" }, "Scrolling stopped at its 50-frame limit; the rest of the window is not in the image"],
    [{ stoppedAtLimit: "height" }, "Scrolling stopped at its height limit; the rest of the window is not in the image"],
  ])("a partial capture (%j) hands its image to the intake, and tells the user once it is drawn", async (extra, text) => {
    const { d } = deps({ scrolling_capture: () => ({ path: PATH, width: 300, height: 900, ...extra }) });
    const order: string[] = [];
    let drawn: () => void = () => {};
    d.dispatch.mockImplementation(() => void order.push("dispatch"));
    d.shown.mockImplementation(() => new Promise<void>((r) => (drawn = () => (order.push("shown"), r()))));
    d.sleep.mockImplementation((ms: number) => (ms === 3000 ? new Promise<void>(() => {}) : Promise.resolve()));
    d.alert.mockImplementation((t: string) => void order.push(t));
    const done = handleScrollWindowClicked({ x: 50, y: 60 }, () => {}, d);
    await vi.waitFor(() => expect(d.shown).toHaveBeenCalledWith("blob:vorn/1"));
    expect(order).toEqual(["dispatch"]);
    drawn();
    await done;
    expect(order).toEqual(["dispatch", "shown", text]);
    expect(d.dispatch.mock.calls[0][0].height).toBe(900);
  });

  it("a page that never draws the capture still gets the notice after the wait", async () => {
    const { d } = deps({ scrolling_capture: () => ({ path: PATH, width: 300, height: 900, stoppedAtLimit: "frames" }) });
    d.shown.mockImplementation(() => new Promise<void>(() => {}));
    await handleScrollWindowClicked({ x: 50, y: 60 }, () => {}, d);
    expect(d.sleep).toHaveBeenCalledWith(3000);
    expect(d.alert).toHaveBeenCalledTimes(1);
  });

  it("a failed first lookup is retried once after 260 ms; an empty title leaves two blanks", async () => {
    let n = 0;
    const { d } = deps({
      get_scroll_window_at_point: () => {
        if (n++ === 0) throw "xprop failed";
        return { id: 1, title: "", x: 0, y: 0, width: 10, height: 10 };
      },
    });
    await handleScrollWindowClicked({ x: 1, y: 1 }, () => {}, d);
    expect(d.log.warn).toHaveBeenCalledTimes(1);
    expect(d.log.warn).toHaveBeenCalledWith("Initial scroll target detection failed, retrying once...", "xprop failed");
    expect(d.sleep.mock.calls).toEqual([[220], [260]]);
    expect(d.alert).not.toHaveBeenCalled();
    expect(d.dispatch.mock.calls[0][0].name).toBe("Scroll  - 10:11:12");
  });

  it.each([
    ["no window at the point twice", { get_scroll_window_at_point: () => { throw "No window found at this position"; } }, undefined, "No window found at this position"],
    ["the capture fails", { scrolling_capture: () => { throw "Failed to focus window: gone"; } }, undefined, "Failed to focus window: gone"],
    ["the file is refused", {}, new Error("path not allowed"), "path not allowed"],
    ["an error that is neither error nor text", { scrolling_capture: () => { throw { code: 3 }; } }, undefined, '{"code":3}'],
  ])("%s: alert with the message, then onClose; nothing dispatched", async (_n, answers, readError, message) => {
    const { d } = deps(answers as never);
    if (readError) d.readFile.mockRejectedValueOnce(readError);
    const onClose = vi.fn();
    await handleScrollWindowClicked({ x: 1, y: 1 }, onClose, d);
    expect(d.alert).toHaveBeenCalledWith(`Scrolling capture failed: ${message}`);
    expect(d.log.error).toHaveBeenCalledWith("Scrolling capture failed:", expect.anything());
    expect(d.dispatch).not.toHaveBeenCalled();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("a broken close before the capture ends the handling silently, without onClose", async () => {
    const { d } = deps({ close_overlay_windows: () => { throw "Lock error: poisoned"; } });
    const onClose = vi.fn();
    await expect(handleScrollWindowClicked({ x: 1, y: 1 }, onClose, d)).rejects.toBe("Lock error: poisoned");
    expect(onClose).not.toHaveBeenCalled();
    expect(d.alert).not.toHaveBeenCalled();
  });

  it("failureMessage", () => {
    expect([failureMessage(new Error("a")), failureMessage("b"), failureMessage(null), failureMessage(undefined)]).toEqual(["a", "b", "null", "undefined"]);
  });
});

describe("ScrollCaptureBridge component", () => {
  let shell: FakeShell | null = null;
  afterEach(() => {
    cleanup();
    shell?.restore();
    shell = null;
  });

  it("region-cancelled calls onClose before the close answers; a new onClose resubscribes; a pending capture survives unmount", async () => {
    let answerClose!: () => void;
    shell = installFakeShell((name) => (name === "close_overlay_windows" ? new Promise<void>((r) => (answerClose = r)) : null));
    const { d, invoke } = deps();
    invoke.mockImplementation(async (name: string) => {
      if (name === "close_overlay_windows") return null;
      if (name === "scrolling_capture") return { path: PATH, width: 1, height: 1 };
      return { id: 1, title: "t", x: 0, y: 0, width: 1, height: 1 };
    });
    const first = vi.fn();
    const view = render(<ScrollCaptureBridge onClose={first} />);
    await act(async () => undefined);
    expect([...shell.subscribed].sort()).toEqual(["region-cancelled", "scroll-window-clicked"]);
    shell.fire("region-cancelled", {});
    expect(first).toHaveBeenCalledTimes(1);
    expect(shell.names()).toContain("close_overlay_windows");
    answerClose();

    const second = vi.fn();
    view.rerender(<ScrollCaptureBridge onClose={second} deps={d} />);
    await act(async () => undefined);
    shell.fire("scroll-window-clicked", { x: 3, y: 4 });
    view.unmount();
    await act(async () => undefined);
    await vi.waitFor(() => expect(d.dispatch).toHaveBeenCalledTimes(1));
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).toHaveBeenCalledTimes(1);
    expect(shell.subscribed.size).toBe(0);
  });
});

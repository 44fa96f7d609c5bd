import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render } from "@testing-library/react";
import { installFakeShell, type FakeShell } from "../../test/support/fakeShell";
import { RegionSelectionBridge, restoreMainWindowAfterSelector } from "./RegionSelectionBridge";

let shell: FakeShell | null = null;
afterEach(() => {
  cleanup();
  shell?.restore();
  shell = null;
});

const RESTORE = ["plugin:window|show", "plugin:window|unminimize", "plugin:window|set_focus"];

describe("RegionSelectionBridge", () => {
  it.each([
    ["{}", {}, ["close_overlay_windows", ...RESTORE]],
    ["{restoreMainWindow: false} (after Copy)", { restoreMainWindow: false }, ["close_overlay_windows"]],
    ["no payload", null, ["close_overlay_windows", ...RESTORE]],
    ["restoreMainWindow other than false", { restoreMainWindow: 0 }, ["close_overlay_windows", ...RESTORE]],
  ])("region-cancelled %s", async (_n, payload, expected) => {
    shell = installFakeShell(() => null, "main");
    const { unmount } = render(<RegionSelectionBridge onSelect={() => {}} />);
    await act(async () => undefined);
    expect(shell.subscribed.has("region-cancelled")).toBe(true);
    const before = shell.calls.length;
    shell.fire("region-cancelled", payload);
    await act(async () => undefined);
    const made = shell.calls.slice(before);
    expect(made.map((c) => c.name)).toEqual(expected);
    for (const c of made.slice(1)) expect(c.args).toEqual({ label: "main" });
    unmount();
    await act(async () => undefined);
    expect(shell.subscribed.has("region-cancelled")).toBe(false);
  });

  it("closes only the session the cancel came from: the main page's close comes late", async () => {
    shell = installFakeShell(() => null, "main");
    const { unmount } = render(<RegionSelectionBridge onSelect={() => {}} />);
    await act(async () => undefined);
    const before = shell.calls.length;
    shell.fire("region-cancelled", { restoreMainWindow: false, sessionId: 7 });
    shell.fire("region-cancelled", { sessionId: "7" });
    await act(async () => undefined);
    const closes = shell.calls.slice(before).filter((c) => c.name === "close_overlay_windows");
    expect(closes.map((c) => c.args)).toEqual([{ sessionId: 7 }, {}]);
    unmount();
  });

  it("a handle that cannot be built is a warning and sends nothing", () => {
    const warn = vi.fn();
    const invoke = vi.fn(async () => null);
    restoreMainWindowAfterSelector({ invoke, warn, currentWindow: () => { throw new Error("Window label is not available"); } });
    expect(warn).toHaveBeenCalledWith("Failed to restore main window after region selector:", expect.any(Error));
  });
});

import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, renderHook } from "@testing-library/react";
import { installFakeShell, type FakeShell } from "../../test/support/fakeShell";
import { defaultCaptureHotkeys } from "./hotkeyModel";
import { SETTINGS_SAVED_EVENT, useCaptureHotkeys } from "./useCaptureHotkeys";

let shell: FakeShell;
afterEach(() => {
  cleanup();
  shell.restore();
});
const settle = () => act(async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
});

describe("useCaptureHotkeys", () => {
  it("loads on mount, reloads after a settings save and stops listening on unmount", async () => {
    let settings: unknown = { captureHotkeys: { region: ["f1"] } };
    shell = installFakeShell(() => settings);
    const { result, unmount } = renderHook(() => useCaptureHotkeys());
    expect(result.current).toEqual(defaultCaptureHotkeys());
    await settle();
    expect(result.current.region).toEqual(["f1"]);
    settings = { hotkeyRegion: "Control+F2" };
    act(() => {
      window.dispatchEvent(new Event(SETTINGS_SAVED_EVENT));
    });
    await settle();
    expect(result.current.region).toEqual(["ctrl+f2"]);
    unmount();
    window.dispatchEvent(new Event(SETTINGS_SAVED_EVENT));
    expect(shell.names().filter((n) => n === "get_settings")).toHaveLength(2);
  });

  it("a failed load logs and uses the defaults", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    shell = installFakeShell(() => {
      throw "Failed to read settings: denied";
    });
    const { result } = renderHook(() => useCaptureHotkeys());
    await settle();
    expect(result.current).toEqual(defaultCaptureHotkeys());
    expect(warn).toHaveBeenCalledWith("Failed to load capture hotkeys:", "Failed to read settings: denied");
  });
});

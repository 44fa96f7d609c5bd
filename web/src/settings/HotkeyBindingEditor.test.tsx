import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { installFakeShell, type FakeShell } from "../../test/support/fakeShell";
import { defaultCaptureHotkeys, type CaptureHotkeysConfig, type CaptureMode } from "../hotkeys/hotkeyModel";
import { HotkeyBindingEditor } from "./HotkeyBindingEditor";

let shell: FakeShell;
let latest: CaptureHotkeysConfig;

// The settings view's part: holds the whole config and replaces one mode's list on change.
function Host({ mode, initial }: { mode: CaptureMode; initial: CaptureHotkeysConfig }) {
  const [config, setConfig] = useState(initial);
  latest = config;
  return (
    <HotkeyBindingEditor
      mode={mode}
      bindings={config[mode]}
      config={config}
      onChange={(list) => setConfig((c) => ({ ...c, [mode]: list }))}
    />
  );
}

function mount(mode: CaptureMode, patch: Partial<CaptureHotkeysConfig> = {}) {
  return render(<Host mode={mode} initial={{ ...defaultCaptureHotkeys(), ...patch }} />);
}
const press = (key: string, mods: Partial<Record<"ctrlKey" | "altKey" | "shiftKey" | "metaKey" | "repeat", boolean>> = {}) =>
  fireEvent.keyDown(window, { key, ...mods });
const startRecording = () => fireEvent.click(screen.getByRole("button", { name: /Add shortcut/ }));
const chips = () => [...document.querySelectorAll("[data-binding]")].map((c) => c.getAttribute("data-binding"));
const hint = () => screen.queryByText("Press a key combination now. Esc cancels.");
const message = () => screen.queryByRole("alert")?.textContent ?? "";
const suspensions = () =>
  shell.calls.filter((c) => c.name === "set_global_shortcuts_suspended").map((c) => c.args.suspended);

beforeEach(() => {
  shell = installFakeShell(() => null);
});
afterEach(() => {
  cleanup();
  shell.restore();
});

describe("HotkeyBindingEditor", () => {
  it("shows the mode's title and one chip per binding with its remove button", () => {
    mount("region");
    expect(screen.getByText("Region Selection")).toBeTruthy();
    expect(screen.getByText("Add multiple key combinations for the same capture type.")).toBeTruthy();
    expect(chips()).toEqual(["ctrl+shift+a", "ctrl+alt+a"]);
    expect(screen.getByRole("button", { name: "Remove Ctrl+Alt+A" })).toBeTruthy();
  });

  it("a lone modifier keeps recording; the next combination is added and ends it", () => {
    mount("monitor");
    startRecording();
    const button = screen.getByRole("button", { name: /Press keys…/ }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(hint()).not.toBeNull();
    press("Control", { ctrlKey: true });
    press("d", { ctrlKey: true, repeat: true });
    expect(hint()).not.toBeNull();
    press("D", { ctrlKey: true, shiftKey: true });
    expect(chips()).toEqual(["ctrl+shift+m", "ctrl+shift+d"]);
    expect(hint()).toBeNull();
    expect(screen.getByRole("button", { name: /Add shortcut/ })).toBeTruthy();
    expect(message()).toBe("");
  });

  it.each<[string, CaptureMode, Partial<CaptureHotkeysConfig>, string, string]>([
    ["held by another mode", "window", {}, "Already used for Region Selection (Ctrl+Shift+A).", "alt+printscreen"],
    ["already in this mode", "region", {}, "That shortcut is already assigned to this capture mode.", "ctrl+shift+a,ctrl+alt+a"],
    ["an unsaved edit of another mode", "window", { scrolling: ["ctrl+shift+a"], region: ["f2"] }, "Already used for Scrolling Capture (Ctrl+Shift+A).", "alt+printscreen"],
  ])("a combination %s is refused with its message, which stays after recording", (_what, mode, patch, text, list) => {
    mount(mode, patch);
    startRecording();
    press("A", { ctrlKey: true, shiftKey: true });
    expect(message()).toBe(text);
    expect(chips().join(",")).toBe(list);
    expect(hint()).toBeNull();
    // The next recording clears it.
    startRecording();
    expect(message()).toBe("");
  });

  it("another token order or another name for Super is no conflict", () => {
    mount("window", { region: ["shift+ctrl+a", "meta+k"] });
    startRecording();
    press("A", { ctrlKey: true, shiftKey: true });
    startRecording();
    press("k", { metaKey: true });
    expect(chips()).toEqual(["alt+printscreen", "ctrl+shift+a", "super+k"]);
  });

  it("Escape ends the recording without adding anything", () => {
    mount("fullscreen");
    startRecording();
    press("Escape");
    expect(hint()).toBeNull();
    expect(chips()).toEqual(["printscreen"]);
    press("x", { ctrlKey: true });
    expect(chips()).toEqual(["printscreen"]);
  });

  it("removal keeps at least one binding and removes the chip's own position", () => {
    mount("scrolling", { scrolling: ["ctrl+q"] });
    fireEvent.click(screen.getByRole("button", { name: "Remove Ctrl+Q" }));
    expect(message()).toBe("Each capture mode needs at least one shortcut.");
    expect(latest.scrolling).toEqual(["ctrl+q"]);
    cleanup();

    mount("scrolling", { scrolling: ["ctrl+q", "f9", "ctrl+q"] });
    fireEvent.click(screen.getAllByRole("button", { name: "Remove Ctrl+Q" })[1]);
    expect(latest.scrolling).toEqual(["ctrl+q", "f9"]);
    expect(message()).toBe("");
  });

  it("while recording no other key handler of the page sees the press", () => {
    const behind = vi.fn();
    document.addEventListener("keydown", behind);
    window.addEventListener("keydown", behind);
    try {
      mount("region");
      startRecording();
      const e = new KeyboardEvent("keydown", { key: "v", bubbles: true, cancelable: true });
      act(() => {
        document.body.dispatchEvent(e);
      });
      expect(e.defaultPrevented).toBe(true);
      expect(behind).not.toHaveBeenCalled();
      expect(latest.region).toEqual(["ctrl+shift+a", "ctrl+alt+a", "v"]);
      // Idle again: presses pass.
      press("v");
      expect(behind).toHaveBeenCalled();
    } finally {
      document.removeEventListener("keydown", behind);
      window.removeEventListener("keydown", behind);
    }
  });

  it("suspends the program's own grabs while recording and restores them afterwards", () => {
    const view = mount("monitor");
    startRecording();
    expect(suspensions()).toEqual([true]);
    // A press that our grab would hold reaches the editor.
    press("M", { ctrlKey: true, shiftKey: true });
    expect(message()).toBe("That shortcut is already assigned to this capture mode.");
    expect(suspensions()).toEqual([true, false]);
    startRecording();
    view.unmount();
    expect(suspensions()).toEqual([true, false, true, false]);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { installFakeShell, type FakeShell } from "../../test/support/fakeShell";
import { defaultCaptureHotkeys, type CaptureHotkeysConfig, type CaptureMode } from "../hotkeys/hotkeyModel";
import { HotkeyBindingEditor } from "./HotkeyBindingEditor";
import { SUSPENSION_RENEW_MS, endAllRecordings } from "./grabSuspension";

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

  it("a lone modifier keeps recording; the next combination is added and ends it", async () => {
    mount("monitor");
    startRecording();
    const button = screen.getByRole("button", { name: /Press keys…/ }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    await vi.waitFor(() => expect(hint()).not.toBeNull());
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

  it("suspends the program's own grabs, armed once released, and ends the suspension however recording ends", async () => {
    let release!: () => void;
    shell.restore();
    shell = installFakeShell((name, args) => {
      if (name === "set_global_shortcuts_suspended" && args.suspended === true && !release)
        return new Promise<null>((resolve) => (release = () => resolve(null)));
      return null;
    });
    const view = mount("monitor");
    startRecording();
    await vi.waitFor(() => expect(suspensions()).toEqual([true]));
    // Until the grabs are released the page does not ask for the press.
    expect(hint()).toBeNull();
    await act(async () => release());
    await vi.waitFor(() => expect(hint()).not.toBeNull());
    // A press that our grab would hold reaches the editor; a recorded press ends it.
    press("M", { ctrlKey: true, shiftKey: true });
    expect(message()).toBe("That shortcut is already assigned to this capture mode.");
    await vi.waitFor(() => expect(suspensions()).toEqual([true, false]));
    const ends: [string, () => void | Promise<void>][] = [
      ["Escape", () => press("Escape")],
      ["the window hidden to the tray", () => {
        Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
        document.dispatchEvent(new Event("visibilitychange"));
      }],
      ["a reload", () => window.dispatchEvent(new Event("pagehide"))],
      ["a Save", () => endAllRecordings()],
    ];
    let expected = [true, false];
    for (const [what, end] of ends) {
      startRecording();
      await vi.waitFor(() => expect(hint()).not.toBeNull());
      await act(async () => {
        await end();
      });
      expected = [...expected, true, false];
      await vi.waitFor(() => expect(suspensions(), what).toEqual(expected));
      expect(hint(), what).toBeNull();
      Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
    }
    // Leaving the view ends it too.
    startRecording();
    await vi.waitFor(() => expect(hint()).not.toBeNull());
    view.unmount();
    await vi.waitFor(() => expect(suspensions()).toEqual([...expected, true, false]));
  });

  it("renews a long recording so the native lapse never re-grabs while it lasts", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    try {
      const view = mount("monitor");
      startRecording();
      await vi.waitFor(() => expect(hint()).not.toBeNull());
      vi.advanceTimersByTime(SUSPENSION_RENEW_MS * 3);
      await vi.waitFor(() => expect(suspensions()).toEqual([true, true, true, true]));
      view.unmount();
      await vi.waitFor(() => expect(suspensions()).toEqual([true, true, true, true, false]));
      vi.advanceTimersByTime(SUSPENSION_RENEW_MS * 3);
      expect(suspensions()).toHaveLength(5);
    } finally {
      vi.useRealTimers();
    }
  });

  it("shows from the saved status which bindings are bound and says so in words when another program holds one", () => {
    const status = {
      known: true,
      bindings: [
        { mode: "window", binding: "alt+printscreen", active: false, heldElsewhere: true, error: "another program uses this key combination" },
        { mode: "window", binding: "ctrl+f9", active: true, heldElsewhere: false, error: "" },
      ],
    };
    render(
      <HotkeyBindingEditor mode="window" bindings={["alt+printscreen", "ctrl+f9", "ctrl+f10"]} config={defaultCaptureHotkeys()} status={status} onChange={() => undefined} />,
    );
    const states = [...document.querySelectorAll("[data-binding]")].map((c) => c.getAttribute("data-status"));
    expect(states).toEqual(["held-elsewhere", "active", "unsaved"]);
    expect(screen.getAllByTestId("binding-problem").map((e) => e.textContent)).toEqual([
      "Alt+PrtSc: another program uses this key combination, so this capture is not bound to it.",
    ]);
  });
});

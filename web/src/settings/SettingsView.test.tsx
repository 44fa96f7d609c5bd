import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { installFakeShell, type FakeHandler, type FakeShell } from "../../test/support/fakeShell";
import { SETTINGS_SAVED_EVENT } from "../hotkeys/useCaptureHotkeys";
import { SettingsView } from "./SettingsView";
import { normalizeSettings, defaultSettings } from "./settingsModel";

let shell: FakeShell;
const flush = () =>
  act(async () => {
    for (let i = 0; i < 8; i++) await Promise.resolve();
  });

/** A native side with a settings file; overrides answer (or throw) per command. */
function nativeSide(stored: unknown, overrides: Record<string, FakeHandler> = {}): FakeHandler {
  return (name, args) => {
    if (overrides[name]) return overrides[name](name, args);
    switch (name) {
      case "get_settings":
        return stored;
      case "plugin:app|version":
        return "0.1.37";
      case "register_global_shortcuts":
        return "Active global shortcuts: printscreen (fullscreen)";
      default:
        return null;
    }
  };
}

async function mount(handler: FakeHandler, onClose?: () => void) {
  shell = installFakeShell(handler);
  const view = render(<SettingsView onClose={onClose} />);
  await flush();
  return view;
}
const saveButton = () => screen.getByRole("button", { name: /^(Save|Saving\.\.\.)$/ }) as HTMLButtonElement;
const tab = (name: string) => fireEvent.click(screen.getByRole("button", { name }));
const toggle = (label: string) => screen.getByRole("checkbox", { name: label }) as HTMLInputElement;
const banner = () => screen.queryByTestId("settings-banner")?.textContent ?? "";
const saved = () => shell.calls.filter((c) => c.name === "save_settings").map((c) => c.args.settings);

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  (shell as FakeShell | undefined)?.restore();
  vi.useRealTimers();
});

describe("normalizeSettings", () => {
  it.each<[string, unknown, Partial<ReturnType<typeof normalizeSettings>>]>([
    ["an empty file", {}, {}],
    ["an answer that is no object", [1, 2], {}],
    ["legacy hotkey keys only", { hotkeyRegion: "Ctrl+Shift+R / Control+Print Screen" }, {
      captureHotkeys: { ...defaultSettings().captureHotkeys, region: ["ctrl+shift+r", "ctrl+printscreen"] },
    }],
    ["formats that are not exactly jpg or webp", { imageFormat: "jpeg" }, {}],
    ["a capital PNG", { imageFormat: "PNG" }, {}],
    ["webp", { imageFormat: "webp" }, { imageFormat: "webp" }],
    ["quality as text", { imageQuality: "80" }, {}],
    ["quality out of the slider's range", { imageQuality: 250, captureDelay: 30 }, { imageQuality: 250, captureDelay: 30 }],
    ["flags of the wrong type", { launchAtStartup: "false", autoSave: 1, minimizeToTray: false }, { minimizeToTray: false }],
    ["a save path that is no text", { savePath: 7 }, {}],
  ])("%s", (_what, stored, expected) => {
    expect(normalizeSettings(stored)).toEqual({ ...defaultSettings(), ...expected });
  });

  it("keeps only the nine known keys", () => {
    const out = normalizeSettings({ hotkeyMonitor: "F1", extra: true, captureHotkeys: { region: ["f3"] } });
    expect(Object.keys(out).sort()).toEqual([
      "autoSave", "captureDelay", "captureHotkeys", "imageFormat", "imageQuality", "launchAtStartup", "minimizeToTray",
      "savePath", "windowsElementDetectionEnabled",
    ]);
    expect(out.captureHotkeys.region).toEqual(["f3"]);
    expect(out.captureHotkeys.monitor).toEqual(["ctrl+shift+m"]);
  });
});

describe("SettingsView", () => {
  it("keeps Save disabled until the file has been read, so the defaults never overwrite it", async () => {
    let answer!: (v: unknown) => void;
    const pending = new Promise((r) => (answer = r));
    await mount(nativeSide(null, { get_settings: () => pending }));
    expect(saveButton().disabled).toBe(true);
    fireEvent.click(saveButton());
    await flush();
    expect(saved()).toEqual([]);
    answer({ launchAtStartup: false });
    await flush();
    expect(saveButton().disabled).toBe(false);
    expect(toggle("Open at login").checked).toBe(false);
  });

  it("a failed read leaves the defaults on screen and Save usable", async () => {
    await mount(nativeSide(null, { get_settings: () => { throw "Failed to parse settings: x"; } }));
    expect(console.log).toHaveBeenCalledWith("Using default settings:", "Failed to parse settings: x");
    expect(toggle("Open at login").checked).toBe(true);
    expect(saveButton().disabled).toBe(false);
  });

  it("every control edits only the copy; Save writes the whole document, registers and tells the page", async () => {
    const order: string[] = [];
    const events = vi.fn(() => order.push("event"));
    window.addEventListener(SETTINGS_SAVED_EVENT, events);
    const base = nativeSide({ launchAtStartup: true, savePath: "/old", hotkeyRegion: "F7", unknown: 1 });
    await mount((name, args) => {
      if (name === "save_settings" || name === "register_global_shortcuts") order.push(name);
      if (name === "select_save_folder") return "/home/u/Shots";
      return base(name, args);
    });
    try {
      fireEvent.click(toggle("Open at login"));
      fireEvent.click(toggle("Minimize to system tray"));
      tab("Hotkeys");
      const monitor = document.querySelector("[data-mode=monitor]")!;
      fireEvent.click(monitor.querySelector("button")!);
      fireEvent.keyDown(window, { key: "F8", ctrlKey: true });
      fireEvent.click(screen.getByRole("button", { name: "Remove F7" }));
      // Removing the only region binding is refused; add one first.
      const region = document.querySelector("[data-mode=region]")!;
      fireEvent.click(region.querySelector("button")!);
      fireEvent.keyDown(window, { key: "F9" });
      fireEvent.click(screen.getByRole("button", { name: "Remove F7" }));
      tab("Capture");
      expect((screen.getByRole("textbox", { name: "Save location" }) as HTMLInputElement).value).toBe("/old");
      fireEvent.click(screen.getByRole("button", { name: /Browse/ }));
      await flush();
      fireEvent.click(toggle("Auto-save screenshots"));
      fireEvent.click(screen.getByRole("button", { name: "WEBP" }));
      fireEvent.change(screen.getByRole("slider", { name: "Image quality" }), { target: { value: "42" } });
      fireEvent.click(toggle("Windows element detection"));
      fireEvent.change(screen.getByRole("slider", { name: "Capture delay" }), { target: { value: "3" } });
      expect(screen.getByTestId("quality-value").textContent).toBe("42%");
      expect(screen.getByTestId("delay-value").textContent).toBe("3s");
      expect((screen.getByRole("textbox", { name: "Save location" }) as HTMLInputElement).value).toBe("/home/u/Shots");
      await flush();
      expect(saved()).toEqual([]);
      expect(shell.names()).not.toContain("register_global_shortcuts");

      fireEvent.click(saveButton());
      await flush();
      expect(saved()).toEqual([
        {
          captureHotkeys: {
            fullscreen: ["printscreen"], monitor: ["ctrl+shift+m", "ctrl+f8"], region: ["f9"],
            window: ["alt+printscreen"], scrolling: ["ctrl+shift+s"],
          },
          minimizeToTray: false,
          launchAtStartup: false,
          savePath: "/home/u/Shots",
          autoSave: true,
          imageFormat: "webp",
          imageQuality: 42,
          captureDelay: 3,
          windowsElementDetectionEnabled: true,
        },
      ]);
      expect(order).toEqual(["save_settings", "register_global_shortcuts", "event"]);
      expect(banner()).toBe("Settings saved successfully!");
      tab("Hotkeys");
      const status = screen.getByTestId("registration-status");
      expect(status.textContent).toBe("Active global shortcuts: printscreen (fullscreen)");
      expect(status.className).toContain("text-accent");
    } finally {
      window.removeEventListener(SETTINGS_SAVED_EVENT, events);
    }
  }, 30000);

  it("with no settings file every control shows its default and the first Save writes all nine keys", async () => {
    await mount(nativeSide({}));
    expect(toggle("Open at login").checked).toBe(true);
    expect(toggle("Minimize to system tray").checked).toBe(true);
    tab("Capture");
    expect(toggle("Auto-save screenshots").checked).toBe(false);
    expect(toggle("Windows element detection").checked).toBe(false);
    expect(screen.getByRole("button", { name: "PNG" }).getAttribute("aria-pressed")).toBe("true");
    const quality = screen.getByRole("slider", { name: "Image quality" }) as HTMLInputElement;
    expect(quality.disabled).toBe(true);
    expect(screen.getByText("Quality only applies to JPG and WebP.")).toBeTruthy();
    expect(screen.getByTestId("quality-value").textContent).toBe("100%");
    expect(screen.getByTestId("delay-value").textContent).toBe("0s");
    expect((screen.getByRole("textbox", { name: "Save location" }) as HTMLInputElement).placeholder).toBe("Choose a folder…");
    fireEvent.click(screen.getByRole("button", { name: "JPG" }));
    expect(quality.disabled).toBe(false);
    expect(screen.queryByText("Quality only applies to JPG and WebP.")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "PNG" }));
    fireEvent.click(saveButton());
    await flush();
    expect(saved()).toEqual([defaultSettings()]);
  });

  it("auto-save without a folder warns and is stored all the same", async () => {
    await mount(nativeSide({ autoSave: true }));
    tab("Capture");
    expect(screen.getByText("Choose a save folder above to enable auto-save.")).toBeTruthy();
    fireEvent.click(saveButton());
    await flush();
    expect((saved()[0] as { autoSave: boolean }).autoSave).toBe(true);
  });

  it("a quality beyond the slider's range shows and saves unchanged until the slider moves", async () => {
    await mount(nativeSide({ imageFormat: "jpg", imageQuality: 250 }));
    tab("Capture");
    expect(screen.getByTestId("quality-value").textContent).toBe("250%");
    fireEvent.click(saveButton());
    await flush();
    expect((saved()[0] as { imageQuality: number }).imageQuality).toBe(250);
  });

  it("a failed save is counted, shown without a timer, and neither registers nor tells the page", async () => {
    vi.useFakeTimers();
    const events = vi.fn();
    window.addEventListener(SETTINGS_SAVED_EVENT, events);
    await mount(nativeSide({}, { save_settings: () => { throw "Failed to write settings: denied"; } }));
    fireEvent.click(saveButton());
    await flush();
    window.removeEventListener(SETTINGS_SAVED_EVENT, events);
    expect(banner()).toBe("Failed to save settings");
    expect(shell.calls.filter((c) => c.name === "record_diagnostic_event").map((c) => c.args.event)).toEqual(["settings_failed"]);
    expect(shell.names()).not.toContain("register_global_shortcuts");
    expect(events).not.toHaveBeenCalled();
    expect(console.error).toHaveBeenCalledWith("Save error:", "Failed to write settings: denied");
    expect(saveButton().disabled).toBe(false);
    act(() => vi.advanceTimersByTime(5000));
    expect(banner()).toBe("Failed to save settings");
  });

  it("a Save while a binding is recorded ends the recording, and its grabs come back, before the bindings register", async () => {
    await mount(nativeSide({}));
    tab("Hotkeys");
    fireEvent.click(screen.getAllByRole("button", { name: /Add shortcut/ })[0]);
    await vi.waitFor(() => expect(screen.queryByText("Press a key combination now. Esc cancels.")).not.toBeNull());
    fireEvent.click(saveButton());
    await vi.waitFor(() => expect(banner()).toBe("Settings saved successfully!"));
    const order = shell.names().filter((n) => n === "set_global_shortcuts_suspended" || n === "register_global_shortcuts");
    expect(order).toEqual(["set_global_shortcuts_suspended", "set_global_shortcuts_suspended", "register_global_shortcuts"]);
    expect(shell.calls.filter((c) => c.name === "set_global_shortcuts_suspended").map((c) => c.args.suspended)).toEqual([true, false]);
    expect(screen.queryByText("Press a key combination now. Esc cancels.")).toBeNull();
  });

  it("a failed registration after a save still reports success and shows the native error", async () => {
    const events = vi.fn();
    window.addEventListener(SETTINGS_SAVED_EVENT, events);
    const failure = "No global shortcuts are active. Errors: monitor (ctrl+shift+m): held by another program";
    await mount(nativeSide({}, { register_global_shortcuts: () => { throw failure; } }));
    fireEvent.click(saveButton());
    await flush();
    window.removeEventListener(SETTINGS_SAVED_EVENT, events);
    expect(banner()).toBe("Settings saved successfully!");
    expect(events).toHaveBeenCalledTimes(1);
    expect(console.error).toHaveBeenCalledWith("Shortcut registration error:", failure);
    tab("Hotkeys");
    const status = screen.getByTestId("registration-status");
    expect(status.textContent).toBe(failure);
    expect(status.className).toContain("text-error");
  });

  it("each banner timer clears whatever shows after 3 s, so a second Save's banner goes early", async () => {
    vi.useFakeTimers();
    await mount(nativeSide({}));
    fireEvent.click(saveButton());
    await flush();
    act(() => vi.advanceTimersByTime(2000));
    fireEvent.click(saveButton());
    await flush();
    expect(banner()).toBe("Settings saved successfully!");
    act(() => vi.advanceTimersByTime(1000));
    expect(banner()).toBe("");
  });

  it("Sync registers what the file holds and saves nothing", async () => {
    await mount(nativeSide({}));
    tab("Hotkeys");
    fireEvent.click(screen.getByRole("button", { name: "Sync System Hotkeys" }));
    await flush();
    expect(saved()).toEqual([]);
    expect(screen.getByTestId("registration-status").textContent).toBe("Active global shortcuts: printscreen (fullscreen)");
  });

  it("a cancelled folder dialog shows its banner for 3 s and keeps the old folder", async () => {
    vi.useFakeTimers();
    await mount(nativeSide({ savePath: "/keep" }, { select_save_folder: () => { throw "No folder selected"; } }));
    tab("Capture");
    fireEvent.click(screen.getByRole("button", { name: /Browse/ }));
    await flush();
    expect(banner()).toBe("Failed to select folder");
    expect(console.error).toHaveBeenCalledWith("Failed to select folder:", "No folder selected");
    expect((screen.getByRole("textbox", { name: "Save location" }) as HTMLInputElement).value).toBe("/keep");
    act(() => vi.advanceTimersByTime(3000));
    expect(banner()).toBe("");
  });

  it.each<[string, FakeHandler | undefined, string[], string]>([
    ["copies the support text unchanged", undefined, ["{\n  \"runs\": []\n}"], "Diagnostics copied. You can review the text before sharing it with support."],
    ["reports a failed summary", () => { throw "Diagnostics unavailable"; }, [], "Unable to copy diagnostics. Please try again."],
  ])("Copy diagnostics %s", async (_what, summary, written, status) => {
    await mount(nativeSide({}, {
      get_support_diagnostics: summary ?? (() => "{\n  \"runs\": []\n}"),
    }));
    fireEvent.click(screen.getByRole("button", { name: "Copy diagnostics" }));
    expect((screen.getByRole("button", { name: "Copying…" }) as HTMLButtonElement).disabled).toBe(true);
    await flush();
    expect(shell.calls.filter((c) => c.name === "plugin:clipboard|write_text").map((c) => c.args.text)).toEqual(written);
    expect(screen.getByTestId("diagnostics-status").textContent).toBe(status);
    expect(screen.getByRole("button", { name: "Copy diagnostics" })).toBeTruthy();
  });

  it("shows the installed version, Unavailable when the query fails, and Back only with onClose", async () => {
    const close = vi.fn();
    await mount(nativeSide({}), close);
    expect(screen.getByTestId("installed-version").textContent).toBe("v0.1.37");
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(close).toHaveBeenCalled();
    cleanup();
    shell.restore();
    await mount(nativeSide({}, { "plugin:app|version": () => { throw "nope"; } }));
    expect(screen.getByTestId("installed-version").textContent).toBe("Unavailable");
    expect(screen.queryByRole("button", { name: "Back" })).toBeNull();
    expect(console.error).toHaveBeenCalledWith("Failed to read installed app version:", "nope");
  });
});

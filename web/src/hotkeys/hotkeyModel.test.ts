import { describe, expect, it } from "vitest";
import {
  bindingFromKeyEvent, canonicalBinding, captureHotkeysFromLegacy, captureHotkeysFromSettings, defaultCaptureHotkeys,
  findBindingConflict, formatBinding, formatBindingList, isCaptureHotkeyEvent, keyNameFromEvent,
  normalizeCaptureHotkeys, type KeyPress,
} from "./hotkeyModel";

const press = (key: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  key, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods,
});

describe("normalising stored bindings", () => {
  it("falls back to the defaults at each level", () => {
    expect(normalizeCaptureHotkeys({})).toEqual(defaultCaptureHotkeys());
    expect(normalizeCaptureHotkeys("x")).toEqual(defaultCaptureHotkeys());
    const c = normalizeCaptureHotkeys({ region: [" Ctrl+Shift+X ", 5, ""], window: [" ", null], monitor: ["ctrl+a", "ctrl+a"], extra: ["q"] });
    expect(c.region).toEqual(["ctrl+shift+x"]);
    expect(c.window).toEqual(["alt+printscreen"]);
    expect(c.monitor).toEqual(["ctrl+a", "ctrl+a"]);
    expect(Object.keys(c)).toEqual(["fullscreen", "monitor", "region", "window", "scrolling"]);
  });

  it("defaults are fresh lists on every call", () => {
    const a = defaultCaptureHotkeys();
    a.region.push("x");
    expect(defaultCaptureHotkeys().region).toEqual(["ctrl+shift+a", "ctrl+alt+a"]);
  });

  it("reads legacy keys with their looser tokens", () => {
    const c = captureHotkeysFromLegacy({ hotkeyRegion: "Ctrl+Shift+A / Control+Print Screen", hotkeyWindow: "  ", hotkeyMonitor: "Option + Win + PrtSc/cmd+k" });
    expect(c).toEqual({
      ...defaultCaptureHotkeys(),
      region: ["ctrl+shift+a", "ctrl+printscreen"],
      monitor: ["alt+super+printscreen", "command+k"],
    });
    expect(captureHotkeysFromLegacy({ hotkeyRegion: 5, hotkeyWindow: null })).toBeNull();
    expect(captureHotkeysFromLegacy(null)).toBeNull();
  });

  it("load rule: captureHotkeys wins over legacy keys; nothing gives the defaults", () => {
    expect(captureHotkeysFromSettings({ captureHotkeys: { region: ["f1"] }, hotkeyRegion: "f2" }).region).toEqual(["f1"]);
    expect(captureHotkeysFromSettings({ hotkeyRegion: "f2" }).region).toEqual(["f2"]);
    expect(captureHotkeysFromSettings({})).toEqual(defaultCaptureHotkeys());
  });
});

describe("display form", () => {
  it.each([
    ["ctrl+shift+m", "Ctrl+Shift+M"],
    [" ctrl + shift + m ", "Ctrl+Shift+M"],
    ["alt+printscreen", "Alt+PrtSc"],
    ["super+f12", "Win+F12"],
    ["ctrl+enter", "Ctrl+enter"],
    ["meta+cmd+command+option+arrowleft", "Meta+Cmd+Command+Option+←"],
  ])("%j shows %j", (binding, shown) => {
    expect(formatBinding(binding)).toBe(shown);
  });

  it("a list joins with a comma", () => {
    expect(formatBindingList(defaultCaptureHotkeys().region)).toBe("Ctrl+Shift+A, Ctrl+Alt+A");
  });
});

describe("recording a key press", () => {
  it.each<[string, KeyPress, string | null]>([
    ["Ctrl+Shift+S", press("S", { ctrlKey: true, shiftKey: true }), "ctrl+shift+s"],
    ["Alt+PrintScreen", press("PrintScreen", { altKey: true }), "alt+printscreen"],
    ["Print", press("Print"), "printscreen"],
    ["F12 with Meta", press("F12", { metaKey: true }), "super+f12"],
    ["Ctrl+space", press(" ", { ctrlKey: true }), "ctrl+space"],
    ["arrow", press("ArrowUp", { ctrlKey: true }), "ctrl+arrowup"],
    ["other named key", press("PageUp"), "pageup"],
    ["Shift alone", press("Shift", { shiftKey: true }), null],
    ["AltGr alone", press("AltGraph", { ctrlKey: true, altKey: true }), null],
    ["Super alone", press("Super", { metaKey: true }), null],
    ["Hyper alone", press("Hyper"), null],
    ["OS key alone", press("OS"), null],
    ["Escape", press("Escape"), null],
    ["auto-repeat", press("a", { ctrlKey: true, repeat: true }), null],
  ])("%s", (_label, event, expected) => {
    expect(bindingFromKeyEvent(event)).toBe(expected);
  });

  it("Shift+1 keeps the shifted character", () => {
    expect(keyNameFromEvent({ key: "!" })).toBe("!");
  });
});

describe("comparison and conflicts", () => {
  it("canonical form writes cmd, super and meta as command and keeps the order", () => {
    expect(canonicalBinding(" Super+K ")).toBe("command+k");
    expect(canonicalBinding("shift+ctrl+a")).toBe("shift+ctrl+a");
  });

  it("a capture hotkey press matches in canonical form only", () => {
    const config = { ...defaultCaptureHotkeys(), monitor: ["meta+k"], window: ["cmd+j"], region: ["shift+ctrl+a"] };
    expect(isCaptureHotkeyEvent(press("k", { metaKey: true }), config)).toBe(true);
    expect(isCaptureHotkeyEvent(press("j", { metaKey: true }), config)).toBe(true);
    expect(isCaptureHotkeyEvent(press("A", { ctrlKey: true, shiftKey: true }), config)).toBe(false);
    expect(isCaptureHotkeyEvent(press("S", { ctrlKey: true, shiftKey: true }), config)).toBe(true);
    expect(isCaptureHotkeyEvent(press("S", { ctrlKey: true, shiftKey: true, repeat: true }), config)).toBe(false);
  });

  it("conflicts compare exact text against the other modes", () => {
    const d = defaultCaptureHotkeys();
    expect(findBindingConflict("Ctrl+Shift+A", d, "window")).toEqual({ mode: "region", binding: "ctrl+shift+a" });
    expect(findBindingConflict("Ctrl+Shift+A", d, "region")).toBeNull();
    expect(findBindingConflict("shift+ctrl+a", d, "window")).toBeNull();
    expect(findBindingConflict("meta+a", { ...d, monitor: ["super+a"] }, "window")).toBeNull();
  });
});

// Capture-hotkey model of the page: defaults, normalisers, display and recording. Pure.
import type { CaptureMode } from "../model/functions";

export type { CaptureMode };
export type HotkeyBinding = string;
export type CaptureHotkeysConfig = Record<CaptureMode, HotkeyBinding[]>;

export const CAPTURE_MODES: readonly CaptureMode[] = ["fullscreen", "monitor", "region", "window", "scrolling"];

export const MONITOR_MODE_LABEL = "Primary Monitor";
export const MONITOR_MODE_PHRASE = "primary monitor";

export const CAPTURE_MODE_LABELS: Record<CaptureMode, string> = {
  fullscreen: "All Screens",
  monitor: `${MONITOR_MODE_LABEL} Capture`,
  region: "Region Selection",
  window: "Window Capture",
  scrolling: "Scrolling Capture",
};

const DEFAULTS: Record<CaptureMode, readonly string[]> = {
  fullscreen: ["printscreen"],
  monitor: ["ctrl+shift+m"],
  region: ["ctrl+shift+a", "ctrl+alt+a"],
  window: ["alt+printscreen"],
  scrolling: ["ctrl+shift+s"],
};

export const LEGACY_HOTKEY_KEYS: Record<CaptureMode, string> = {
  fullscreen: "hotkeyFullscreen",
  monitor: "hotkeyMonitor",
  region: "hotkeyRegion",
  window: "hotkeyWindow",
  scrolling: "hotkeyScrolling",
};

export const MODIFIER_DISPLAY_NAMES: Record<string, string> = {
  ctrl: "Ctrl", control: "Ctrl", alt: "Alt", option: "Option", shift: "Shift",
  cmd: "Cmd", command: "Command", super: "Win", meta: "Meta", win: "Win",
};

export const KEY_DISPLAY_NAMES: Record<string, string> = {
  printscreen: "PrtSc", space: "Space", escape: "Esc",
  arrowup: "↑", arrowdown: "↓", arrowleft: "←", arrowright: "→",
};

/**
 * Key values that are modifiers on their own, never a binding's key. AltGraph, Super and
 * Hyper are included so that AltGr (or another modifier key) alone records nothing.
 */
export const MODIFIER_KEY_VALUES: readonly string[] = [
  "Control", "Alt", "Shift", "Meta", "OS", "Command", "AltGraph", "Super", "Hyper",
];

/** The parts of a keydown event the model reads. */
export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
  repeat?: boolean;
}

/** Fresh default lists on every call. */
export function defaultCaptureHotkeys(): CaptureHotkeysConfig {
  const out = {} as CaptureHotkeysConfig;
  for (const mode of CAPTURE_MODES) out[mode] = [...DEFAULTS[mode]];
  return out;
}

export function normalizeBindingList(value: unknown, fallback: readonly HotkeyBinding[]): HotkeyBinding[] {
  if (!Array.isArray(value)) return [...fallback];
  const list = value
    .filter((v): v is string => typeof v === "string")
    .map((v) => v.trim().toLowerCase())
    .filter((v) => v !== "");
  return list.length > 0 ? list : [...fallback];
}

export function normalizeCaptureHotkeys(value: unknown): CaptureHotkeysConfig {
  const defaults = defaultCaptureHotkeys();
  if (!value || typeof value !== "object") return defaults;
  const source = value as Record<string, unknown>;
  const out = {} as CaptureHotkeysConfig;
  for (const mode of CAPTURE_MODES) out[mode] = normalizeBindingList(source[mode], defaults[mode]);
  return out;
}

const LEGACY_TOKENS: Record<string, string> = {
  option: "alt", prtsc: "printscreen", "print screen": "printscreen",
  cmd: "command", command: "command", control: "ctrl", win: "super",
};

export function normalizeLegacyBinding(binding: string): HotkeyBinding {
  return binding
    .split("+")
    .map((t) => {
      const token = t.trim().toLowerCase();
      return LEGACY_TOKENS[token] ?? token;
    })
    .join("+");
}

export function captureHotkeysFromLegacy(settings: unknown): CaptureHotkeysConfig | null {
  if (!settings || typeof settings !== "object") return null;
  const doc = settings as Record<string, unknown>;
  if (!CAPTURE_MODES.some((m) => typeof doc[LEGACY_HOTKEY_KEYS[m]] === "string")) return null;
  const out = defaultCaptureHotkeys();
  for (const mode of CAPTURE_MODES) {
    const text = doc[LEGACY_HOTKEY_KEYS[mode]];
    if (typeof text !== "string" || text.trim() === "") continue;
    const list = text
      .split("/")
      .map((part) => normalizeLegacyBinding(part.trim()))
      .filter((b) => b !== "");
    if (list.length > 0) out[mode] = list;
  }
  return out;
}

/** The load rule: `captureHotkeys` when truthy, else the legacy keys, else the defaults. */
export function captureHotkeysFromSettings(settings: unknown): CaptureHotkeysConfig {
  const doc = settings && typeof settings === "object" ? (settings as Record<string, unknown>) : null;
  if (doc && doc.captureHotkeys) return normalizeCaptureHotkeys(doc.captureHotkeys);
  return captureHotkeysFromLegacy(settings) ?? defaultCaptureHotkeys();
}

export function formatBinding(binding: HotkeyBinding): string {
  return binding
    .split("+")
    .map((raw) => {
      const trimmed = raw.trim();
      const token = trimmed.toLowerCase();
      if (MODIFIER_DISPLAY_NAMES[token]) return MODIFIER_DISPLAY_NAMES[token];
      if (KEY_DISPLAY_NAMES[token]) return KEY_DISPLAY_NAMES[token];
      if (/^f\d{1,2}$/.test(token) || token.length === 1) return token.toUpperCase();
      return trimmed;
    })
    .join("+");
}

export function formatBindingList(list: readonly HotkeyBinding[]): string {
  return list.map(formatBinding).join(", ");
}

const ARROW_KEYS: Record<string, string> = {
  ArrowUp: "arrowup", ArrowDown: "arrowdown", ArrowLeft: "arrowleft", ArrowRight: "arrowright",
};

export function keyNameFromEvent(event: Pick<KeyPress, "key">): string | null {
  const key = event.key;
  if (MODIFIER_KEY_VALUES.includes(key)) return null;
  if (key === " ") return "space";
  if (key.length === 1 || /^[fF]\d{1,2}$/.test(key)) return key.toLowerCase();
  if (key === "PrintScreen" || key === "Print") return "printscreen";
  if (key === "Escape") return null;
  if (ARROW_KEYS[key]) return ARROW_KEYS[key];
  return key.toLowerCase();
}

/** The binding a key press records; null for repeats, lone modifiers and Escape. */
export function bindingFromKeyEvent(event: KeyPress): HotkeyBinding | null {
  if (event.repeat) return null;
  const key = keyNameFromEvent(event);
  if (key === null) return null;
  const tokens: string[] = [];
  if (event.ctrlKey) tokens.push("ctrl");
  if (event.altKey) tokens.push("alt");
  if (event.shiftKey) tokens.push("shift");
  if (event.metaKey) tokens.push("super");
  tokens.push(key);
  return tokens.join("+");
}

/** Comparison form: "cmd", "super" and "meta" all read as "command"; order kept. */
export function canonicalBinding(binding: HotkeyBinding): string {
  return binding
    .trim()
    .toLowerCase()
    .split("+")
    .map((t) => (t === "cmd" || t === "super" || t === "meta" ? "command" : t))
    .join("+");
}

export function isCaptureHotkeyEvent(event: KeyPress, config: CaptureHotkeysConfig): boolean {
  const recorded = bindingFromKeyEvent(event);
  if (recorded === null) return false;
  const wanted = canonicalBinding(recorded);
  return CAPTURE_MODES.some((mode) => (config[mode] ?? []).some((b) => canonicalBinding(b) === wanted));
}

/** First other mode holding exactly this binding (plain text equality). */
export function findBindingConflict(
  binding: HotkeyBinding,
  config: CaptureHotkeysConfig,
  editingMode: CaptureMode,
): { mode: CaptureMode; binding: HotkeyBinding } | null {
  const wanted = binding.trim().toLowerCase();
  for (const mode of CAPTURE_MODES) {
    if (mode === editingMode) continue;
    const found = (config[mode] ?? []).find((b) => b === wanted);
    if (found !== undefined) return { mode, binding: found };
  }
  return null;
}

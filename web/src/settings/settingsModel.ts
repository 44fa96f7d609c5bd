import { captureHotkeysFromSettings, defaultCaptureHotkeys, type CaptureHotkeysConfig } from "../hotkeys/hotkeyModel";

export const IMAGE_FORMATS = ["png", "jpg", "webp"] as const;
export type ImageFormat = (typeof IMAGE_FORMATS)[number];

/** The whole settings document as the page saves it. */
export interface Settings {
  captureHotkeys: CaptureHotkeysConfig;
  minimizeToTray: boolean;
  launchAtStartup: boolean;
  savePath: string;
  autoSave: boolean;
  imageFormat: ImageFormat;
  imageQuality: number;
  captureDelay: number;
  windowsElementDetectionEnabled: boolean;
}

export const DEFAULT_SETTINGS: Readonly<Settings> = Object.freeze({
  captureHotkeys: defaultCaptureHotkeys(),
  minimizeToTray: true,
  launchAtStartup: true,
  savePath: "",
  autoSave: false,
  imageFormat: "png",
  imageQuality: 100,
  captureDelay: 0,
  windowsElementDetectionEnabled: false,
});

/** A fresh copy of the defaults (its hotkey lists are the caller's own). */
export function defaultSettings(): Settings {
  return { ...DEFAULT_SETTINGS, captureHotkeys: defaultCaptureHotkeys() };
}

/** Exactly the nine known keys, each checked for its type; everything else in the file is dropped. */
export function normalizeSettings(stored: unknown): Settings {
  const s = stored !== null && typeof stored === "object" ? (stored as Record<string, unknown>) : {};
  const flag = (key: keyof Settings, fallback: boolean) => (typeof s[key] === "boolean" ? (s[key] as boolean) : fallback);
  const num = (key: keyof Settings, fallback: number) => (typeof s[key] === "number" ? (s[key] as number) : fallback);
  return {
    captureHotkeys: captureHotkeysFromSettings(stored),
    minimizeToTray: flag("minimizeToTray", DEFAULT_SETTINGS.minimizeToTray),
    launchAtStartup: flag("launchAtStartup", DEFAULT_SETTINGS.launchAtStartup),
    savePath: typeof s.savePath === "string" ? s.savePath : "",
    autoSave: flag("autoSave", DEFAULT_SETTINGS.autoSave),
    imageFormat: s.imageFormat === "jpg" || s.imageFormat === "webp" ? s.imageFormat : "png",
    imageQuality: num("imageQuality", DEFAULT_SETTINGS.imageQuality),
    captureDelay: num("captureDelay", DEFAULT_SETTINGS.captureDelay),
    windowsElementDetectionEnabled: flag("windowsElementDetectionEnabled", DEFAULT_SETTINGS.windowsElementDetectionEnabled),
  };
}

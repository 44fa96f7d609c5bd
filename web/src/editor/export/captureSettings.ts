import { invoke } from "../../shell";

export type ImageFormat = "png" | "jpg" | "webp";

export const IMAGE_MIME_TYPES: Record<ImageFormat, string> = {
  png: "image/png",
  jpg: "image/jpeg",
  webp: "image/webp",
};

export interface CaptureSettings {
  imageFormat: ImageFormat;
  imageQuality: number;
  captureDelay: number;
  windowsElementDetectionEnabled: boolean;
  minimizeToTray: boolean;
  autoSave: boolean;
  savePath: string;
}

export const CAPTURE_SETTINGS_DEFAULTS: Readonly<CaptureSettings> = Object.freeze({
  imageFormat: "png",
  imageQuality: 100,
  captureDelay: 0,
  windowsElementDetectionEnabled: false,
  minimizeToTray: true,
  autoSave: false,
  savePath: "",
});

export interface ExportEncoding {
  mimeType: string;
  quality?: number;
}

const finite = (v: unknown, d: number) => (typeof v === "number" && Number.isFinite(v) ? v : d);
const bool = (v: unknown, d: boolean) => (typeof v === "boolean" ? v : d);

export function parseCaptureSettings(raw: unknown): CaptureSettings {
  const s = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
  const d = CAPTURE_SETTINGS_DEFAULTS;
  return {
    imageFormat: s.imageFormat === "jpg" || s.imageFormat === "webp" ? s.imageFormat : "png",
    imageQuality: finite(s.imageQuality, d.imageQuality),
    captureDelay: finite(s.captureDelay, d.captureDelay),
    windowsElementDetectionEnabled: bool(s.windowsElementDetectionEnabled, d.windowsElementDetectionEnabled),
    minimizeToTray: bool(s.minimizeToTray, d.minimizeToTray),
    autoSave: bool(s.autoSave, d.autoSave),
    savePath: typeof s.savePath === "string" ? s.savePath : d.savePath,
  };
}

/** Never fails: a failed read gives the defaults. */
export async function readCaptureSettings(): Promise<CaptureSettings> {
  try {
    return parseCaptureSettings(await invoke("get_settings"));
  } catch {
    return { ...CAPTURE_SETTINGS_DEFAULTS };
  }
}

export function exportEncoding(format: ImageFormat, imageQuality: number): ExportEncoding {
  if (format === "png") return { mimeType: IMAGE_MIME_TYPES.png };
  return { mimeType: IMAGE_MIME_TYPES[format], quality: Math.min(100, Math.max(1, imageQuality)) / 100 };
}

export async function readExportSettings(): Promise<{ format: ImageFormat; encode: ExportEncoding }> {
  const s = await readCaptureSettings();
  return { format: s.imageFormat, encode: exportEncoding(s.imageFormat, s.imageQuality) };
}

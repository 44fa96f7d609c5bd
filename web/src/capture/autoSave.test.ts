import { afterEach, describe, expect, it, vi } from "vitest";
import { AUTO_SAVE_FAILED_EVENT, autoSaveCapture, forgetAutoSaveFailures, type AutoSaveFailure } from "./autoSave";
import { CAPTURE_SETTINGS_DEFAULTS } from "../editor/export/captureSettings";
import type { NewScreenshot } from "../model/screenshot";

const record = { id: "r", name: "Screenshot", dataUrl: "blob:1", timestamp: 0, width: 2, height: 2, originalFilePath: "/lib/r.png" } as NewScreenshot;

function deps(fail: (dir: string) => string | null, savePath = "/home/u/Shots") {
  return {
    invoke: vi.fn(async (_name: string, args?: Record<string, unknown>) => {
      const why = fail(String(args?.dir));
      if (why) throw new Error(why);
      return `${args?.dir}/x.png`;
    }),
    readCaptureSettings: async () => ({ ...CAPTURE_SETTINGS_DEFAULTS, autoSave: true, savePath }),
    parkBytes: async () => "vorn://localhost/__capture/bytes/1",
  };
}

afterEach(() => {
  forgetAutoSaveFailures();
  vi.restoreAllMocks();
});

describe("auto-save failures", () => {
  it("are told once per folder and reason, again after a save worked, and never touch the capture", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const told: AutoSaveFailure[] = [];
    const listen = (e: Event) => told.push((e as CustomEvent<AutoSaveFailure>).detail);
    window.addEventListener(AUTO_SAVE_FAILED_EVENT, listen);
    try {
      let why: string | null = "Failed to create save directory: File exists";
      const d = deps(() => why);
      await autoSaveCapture(d, record, null);
      await autoSaveCapture(d, record, null);
      expect(told).toEqual([{ folder: "/home/u/Shots", reason: "Failed to create save directory: File exists" }]);
      why = "Failed to write file: No space left on device";
      await autoSaveCapture(d, record, null);
      expect(told).toHaveLength(2);
      why = null;
      await autoSaveCapture(d, record, null);
      why = "Failed to write file: No space left on device";
      await autoSaveCapture(d, record, null);
      expect(told).toHaveLength(3);
      expect(d.invoke.mock.calls.every(([, args]) => args?.sourcePath === "/lib/r.png")).toBe(true);
    } finally {
      window.removeEventListener(AUTO_SAVE_FAILED_EVENT, listen);
    }
  });
});

import { useEffect, useState } from "react";
import { invoke } from "../shell";
import { captureHotkeysFromSettings, defaultCaptureHotkeys, type CaptureHotkeysConfig } from "./hotkeyModel";

/** Page event the settings view dispatches after a save. */
export const SETTINGS_SAVED_EVENT = "vorn-settings-saved";

/** Current capture-hotkey bindings: loaded on mount and after every settings save. */
export function useCaptureHotkeys(): CaptureHotkeysConfig {
  const [config, setConfig] = useState<CaptureHotkeysConfig>(defaultCaptureHotkeys);
  useEffect(() => {
    let alive = true;
    const load = () => {
      invoke<unknown>("get_settings").then(
        (settings) => {
          if (alive) setConfig(captureHotkeysFromSettings(settings));
        },
        (err) => {
          console.warn("Failed to load capture hotkeys:", err);
          if (alive) setConfig(defaultCaptureHotkeys());
        },
      );
    };
    load();
    window.addEventListener(SETTINGS_SAVED_EVENT, load);
    return () => {
      alive = false;
      window.removeEventListener(SETTINGS_SAVED_EVENT, load);
    };
  }, []);
  return config;
}

import { useEffect, useState } from "react";
import { invoke } from "../shell";
import type { CaptureMode, HotkeyBinding } from "./hotkeyModel";
import { SETTINGS_SAVED_EVENT } from "./useCaptureHotkeys";

/** What the native registration made of one saved binding. */
export interface BindingStatus {
  mode: string;
  binding: string;
  active: boolean;
  /** The X server refused it: another program holds the combination. */
  heldElsewhere: boolean;
  error: string;
}

export interface ShortcutStatus {
  /** False until the first registration pass has run. */
  known: boolean;
  bindings: BindingStatus[];
}

export const UNKNOWN_SHORTCUT_STATUS: ShortcutStatus = Object.freeze({ known: false, bindings: [] }) as ShortcutStatus;

/** How often the status is asked while the first registration pass has not run yet. */
export const STATUS_POLL_MS = 1000;

export function parseShortcutStatus(raw: unknown): ShortcutStatus {
  const r = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
  const list = Array.isArray(r.bindings) ? r.bindings : [];
  const bindings: BindingStatus[] = [];
  for (const e of list) {
    const b = (e && typeof e === "object" ? e : {}) as Record<string, unknown>;
    if (typeof b.mode !== "string" || typeof b.binding !== "string") continue;
    bindings.push({
      mode: b.mode,
      binding: b.binding,
      active: b.active === true,
      heldElsewhere: b.heldElsewhere === true,
      error: typeof b.error === "string" ? b.error : "",
    });
  }
  return { known: r.known === true, bindings };
}

/** The status of a mode's binding, or undefined when the last pass did not see it (not saved yet). */
export function statusOf(status: ShortcutStatus, mode: CaptureMode, binding: HotkeyBinding): BindingStatus | undefined {
  const b = binding.trim().toLowerCase();
  return status.bindings.find((s) => s.mode === mode && s.binding === b);
}

/** The bindings a mode may be offered with: all but those the last pass could not bind. */
export function offeredBindings(status: ShortcutStatus, mode: CaptureMode, bindings: readonly HotkeyBinding[]): HotkeyBinding[] {
  return bindings.filter((b) => {
    const s = statusOf(status, mode, b);
    return !s || s.active;
  });
}

/** The registration status: asked at mount, until the first pass has run, and after every save. */
export function useShortcutStatus(): ShortcutStatus {
  const [status, setStatus] = useState<ShortcutStatus>(UNKNOWN_SHORTCUT_STATUS);
  useEffect(() => {
    let alive = true;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const load = () => {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      invoke<unknown>("get_global_shortcut_status").then(
        (raw) => {
          if (!alive) return;
          const next = parseShortcutStatus(raw);
          setStatus(next);
          if (!next.known) timer = setTimeout(load, STATUS_POLL_MS);
        },
        (err) => console.warn("Failed to read the global shortcut status:", err),
      );
    };
    load();
    window.addEventListener(SETTINGS_SAVED_EVENT, load);
    return () => {
      alive = false;
      if (timer !== null) clearTimeout(timer);
      window.removeEventListener(SETTINGS_SAVED_EVENT, load);
    };
  }, []);
  return status;
}

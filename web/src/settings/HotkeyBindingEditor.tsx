import { useEffect, useRef, useState } from "react";
import { Plus, X } from "lucide-react";
import clsx from "clsx";
import {
  CAPTURE_MODE_LABELS,
  bindingFromKeyEvent,
  findBindingConflict,
  formatBinding,
  type CaptureHotkeysConfig,
  type CaptureMode,
  type HotkeyBinding,
} from "../hotkeys/hotkeyModel";
import { suspendGlobalGrabs } from "./grabSuspension";
import { UNKNOWN_SHORTCUT_STATUS, statusOf, type BindingStatus, type ShortcutStatus } from "../hotkeys/useShortcutStatus";

export interface HotkeyBindingEditorProps {
  mode: CaptureMode;
  bindings: HotkeyBinding[];
  config: CaptureHotkeysConfig;
  /** What the last registration made of the saved bindings. */
  status?: ShortcutStatus;
  onChange: (next: HotkeyBinding[]) => void;
}

type ChipState = "active" | "held-elsewhere" | "failed" | "unsaved" | "pending";

function chipState(status: ShortcutStatus, s: BindingStatus | undefined): ChipState {
  if (!status.known) return "pending";
  if (!s) return "unsaved";
  if (s.active) return "active";
  return s.heldElsewhere ? "held-elsewhere" : "failed";
}

/** Why a saved binding does not capture, in words; null while it does (or is not saved yet). */
export function bindingProblem(binding: HotkeyBinding, s: BindingStatus | undefined): string | null {
  if (!s || s.active) return null;
  const shown = formatBinding(binding);
  if (s.heldElsewhere) return `${shown}: another program uses this key combination, so this capture is not bound to it.`;
  return `${shown} is not bound: ${s.error}`;
}

const STATE_TITLES: Record<ChipState, string> = {
  active: "Registered",
  "held-elsewhere": "Used by another program: not bound",
  failed: "Not bound",
  unsaved: "Registers when you save",
  pending: "",
};

/** One capture mode's bindings: chips, a recorder for a new combination, and removal. */
export function HotkeyBindingEditor({ mode, bindings, config, status = UNKNOWN_SHORTCUT_STATUS, onChange }: HotkeyBindingEditorProps) {
  const [recording, setRecording] = useState(false);
  const [message, setMessage] = useState("");
  const [armed, setArmed] = useState(false);
  const latest = useRef({ mode, bindings, config, onChange });
  latest.current = { mode, bindings, config, onChange };

  useEffect(() => {
    if (!recording) return;
    let live = true;
    // Armed once the grabs are released: a press before that would go to our own grab.
    const ending = suspendGlobalGrabs(() => {
      if (live) setRecording(false);
    }).then((resume) => {
      if (live) setArmed(true);
      return resume;
    });
    const onKeyDown = (e: KeyboardEvent) => {
      const { mode, bindings, config, onChange } = latest.current;
      // Nothing behind the settings view (the editor's tool keys among it) may see the press.
      e.preventDefault();
      e.stopImmediatePropagation();
      if (e.key === "Escape") {
        setRecording(false);
        setMessage("");
        return;
      }
      const binding = bindingFromKeyEvent(e);
      if (binding === null) return;
      setRecording(false);
      if (bindings.includes(binding)) {
        setMessage("That shortcut is already assigned to this capture mode.");
        return;
      }
      const conflict = findBindingConflict(binding, config, mode);
      if (conflict) {
        setMessage(`Already used for ${CAPTURE_MODE_LABELS[conflict.mode]} (${formatBinding(conflict.binding)}).`);
        return;
      }
      setMessage("");
      onChange([...bindings, binding]);
    };
    window.addEventListener("keydown", onKeyDown, true);
    return () => {
      live = false;
      setArmed(false);
      window.removeEventListener("keydown", onKeyDown, true);
      void ending.then((resume) => resume());
    };
  }, [recording]);

  const remove = (index: number) => {
    if (bindings.length <= 1) {
      setMessage("Each capture mode needs at least one shortcut.");
      return;
    }
    setMessage("");
    onChange(bindings.filter((_, i) => i !== index));
  };

  return (
    <div className="vorn-card border border-surface-border bg-surface p-4" data-mode={mode}>
      <div className="flex flex-col gap-3 min-[900px]:flex-row min-[900px]:items-start min-[900px]:justify-between">
        <div>
          <div className="text-[14px] font-semibold text-text">{CAPTURE_MODE_LABELS[mode]}</div>
          <div className="text-[12px] text-text-muted">Add multiple key combinations for the same capture type.</div>
        </div>
        <button
          type="button"
          className={clsx(
            "vorn-control w-full justify-center border text-[13px] font-semibold min-[900px]:w-auto",
            recording
              ? "border-accent bg-accent-ultra-light text-accent"
              : "border-surface-border bg-surface text-text hover:bg-surface-hover",
          )}
          disabled={recording}
          onClick={() => {
            setMessage("");
            setRecording(true);
          }}
        >
          <Plus size={14} />
          {recording ? "Press keys…" : "Add shortcut"}
        </button>
      </div>
      <div className="mt-3 flex min-h-9 flex-wrap items-center gap-2" data-testid="binding-chips">
        {bindings.map((binding, index) => {
          const state = chipState(status, statusOf(status, mode, binding));
          return (
          <span
            key={`${index}:${binding}`}
            className={clsx(
              "inline-flex items-center gap-1 rounded-lg border py-1 pl-2.5 pr-1 font-mono text-[12px] font-semibold",
              state === "held-elsewhere" || state === "failed"
                ? "border-error bg-surface-elevated text-error line-through"
                : "border-surface-border bg-surface-elevated text-text",
            )}
            data-binding={binding}
            data-status={state}
            title={STATE_TITLES[state]}
          >
            {formatBinding(binding)}
            <button
              type="button"
              className="inline-flex h-5 min-h-0 w-5 shrink-0 items-center justify-center rounded p-0 text-text-secondary hover:bg-surface-hover hover:text-accent"
              aria-label={`Remove ${formatBinding(binding)}`}
              onClick={() => remove(index)}
            >
              <X size={12} className="shrink-0" />
            </button>
          </span>
          );
        })}
      </div>
      {bindings.map((binding, index) => {
        const problem = bindingProblem(binding, statusOf(status, mode, binding));
        return problem === null ? null : (
          <div key={`${index}:${binding}`} className="mt-2 text-[12px] font-semibold text-error" data-testid="binding-problem">
            {problem}
          </div>
        );
      })}
      {recording && armed && <div className="mt-2 text-[12px] text-accent">Press a key combination now. Esc cancels.</div>}
      {message !== "" && <div className="mt-2 text-[12px] font-semibold text-error" role="alert">{message}</div>}
    </div>
  );
}

import type { MouseEvent } from "react";
import { useEffect, useState } from "react";
import { Minus, Square, X } from "lucide-react";
import logoUrl from "../assets/logo.png";
import { getCurrentWindow, invoke } from "../shell";
import { useLibraryFlushOnQuit } from "../library/useLibraryFlushOnQuit";
import { SETTINGS_SAVED_EVENT } from "../hotkeys/useCaptureHotkeys";

function startDrag(e: MouseEvent<HTMLElement>): void {
  // Only the bar itself and its groups move the window, never its buttons.
  if (e.button !== 0 || e.target !== e.currentTarget) return;
  try {
    getCurrentWindow().startDragging().catch(() => undefined);
  } catch {
    // Outside the shell there is no window to move.
  }
}

function windowOp(op: (w: ReturnType<typeof getCurrentWindow>) => Promise<void>): void {
  try {
    void op(getCurrentWindow()).catch(() => undefined);
  } catch {
    // Outside the shell there is no window.
  }
}

export function TitleBar() {
  const [minimizeToTray, setMinimizeToTray] = useState(true);
  // The title bar lives exactly as long as the main window's page.
  useLibraryFlushOnQuit();

  // Read again after every save: the next close follows the saved choice, not the one at start.
  useEffect(() => {
    let live = true;
    const load = () =>
      invoke<Record<string, unknown> | null>("get_settings").then(
        (s) => {
          if (live) setMinimizeToTray(!(s && s.minimizeToTray === false));
        },
        (err) => console.warn("Using default settings:", err),
      );
    void load();
    window.addEventListener(SETTINGS_SAVED_EVENT, load);
    return () => {
      live = false;
      window.removeEventListener(SETTINGS_SAVED_EVENT, load);
    };
  }, []);

  const closeLabel = minimizeToTray ? "Close window to tray" : "Quit VornScreenshot";
  const buttonClass = "vorn-icon-button h-8 w-8 min-h-0 p-0 text-text-secondary hover:bg-surface-elevated";

  return (
    <header
      className="flex h-14 shrink-0 select-none items-center justify-between border-b border-surface-border bg-surface px-7"
      onMouseDown={startDrag}
      data-drag-region
    >
      <div className="flex items-center gap-3" onMouseDown={startDrag} data-drag-region>
        <img src={logoUrl} alt="VornScreenshot" className="h-7 w-7" draggable={false} />
        <span className="text-[13px] font-semibold">
          <span className="text-secondary">Vorn</span>
          <span className="text-accent">Screenshot</span>
        </span>
      </div>
      <div className="flex items-center gap-1" onMouseDown={startDrag} data-drag-region>
        <button type="button" aria-label="Minimize window" title="Minimize window" className={buttonClass} onClick={() => windowOp((w) => w.minimize())}>
          <Minus size={16} />
        </button>
        <button type="button" aria-label="Toggle window size" title="Toggle window size" className={buttonClass} onClick={() => windowOp((w) => w.toggleMaximize())}>
          <Square size={14} />
        </button>
        <button
          type="button"
          aria-label={closeLabel}
          title={closeLabel}
          className={`${buttonClass} hover:text-error`}
          onClick={() => {
            void invoke(minimizeToTray ? "close_main_window_to_background" : "quit_app").catch(() => undefined);
          }}
        >
          <X size={16} />
        </button>
      </div>
    </header>
  );
}

import type { MouseEvent } from "react";
import logoUrl from "../assets/logo.png";
import { getCurrentWindow } from "../shell";

function startDrag(e: MouseEvent<HTMLElement>): void {
  // Only the bar itself and its groups move the window, never its buttons.
  if (e.button !== 0 || e.target !== e.currentTarget) return;
  try {
    getCurrentWindow().startDragging().catch(() => undefined);
  } catch {
    // Outside the shell there is no window to move.
  }
}

/** Title bar: logo and brand. The window buttons come with the rest of the chrome. */
export function TitleBar() {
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
      <div className="flex items-center gap-1" onMouseDown={startDrag} data-drag-region />
    </header>
  );
}

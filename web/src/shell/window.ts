import { invoke } from "./invoke";

/** Label of the window hosting this page ("main", "overlay", "overlay-1" ...). */
export function getCurrentWindowLabel(): string {
  const label = typeof window === "undefined" ? undefined : window.__VORN_LABEL__;
  if (typeof label !== "string" || label === "") throw new Error("Window label is not available");
  return label;
}

export function isOverlayLabel(label: string): boolean {
  return label === "overlay" || label.startsWith("overlay-");
}

/** Operations on one window, addressed by label. */
export class ShellWindow {
  constructor(readonly label: string) {}

  private op(name: string): Promise<void> {
    return invoke<void>(`plugin:window|${name}`, { label: this.label });
  }

  show() { return this.op("show"); }
  hide() { return this.op("hide"); }
  minimize() { return this.op("minimize"); }
  unminimize() { return this.op("unminimize"); }
  setFocus() { return this.op("set_focus"); }
  toggleMaximize() { return this.op("toggle_maximize"); }
  startDragging() { return this.op("start_dragging"); }
}

/** The window hosting this page; throws outside the shell. */
export function getCurrentWindow(): ShellWindow {
  return new ShellWindow(getCurrentWindowLabel());
}

/** Show, unminimise and focus, sent together without waiting in between. */
export function bringToFront(win: ShellWindow): Promise<void> {
  return Promise.all([win.show(), win.unminimize(), win.setFocus()]).then(() => undefined);
}

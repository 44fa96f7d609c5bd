import { Camera, Monitor, MonitorUp, ScrollText, SquareDashedMousePointer, type LucideIcon } from "lucide-react";
import { MONITOR_MODE_LABEL } from "../../hotkeys/hotkeyModel";

export interface ModePresentation {
  icon: LucideIcon;
  label: string;
  buttonLabel: string;
}

export const MODE_PRESENTATION: Record<string, ModePresentation> = {
  fullscreen: { icon: MonitorUp, label: "All Screens", buttonLabel: "Capture All Screens" },
  monitor: { icon: Monitor, label: MONITOR_MODE_LABEL, buttonLabel: `Capture ${MONITOR_MODE_LABEL}` },
  region: { icon: SquareDashedMousePointer, label: "Region", buttonLabel: "Capture Region" },
  window: { icon: Camera, label: "Window", buttonLabel: "Capture Window" },
  scrolling: { icon: ScrollText, label: "Scrolling", buttonLabel: "Scrolling Capture" },
};

export function modePresentation(mode: string | undefined): ModePresentation {
  return MODE_PRESENTATION[mode ?? ""] ?? MODE_PRESENTATION.region;
}

export const zoomPercent = (z: number) => Math.round(z * 100);

export const capitalise = (s: string) => (s ? s[0].toUpperCase() + s.slice(1) : s);

import { clsx } from "clsx";
import { AppWindow, FolderOpen, Monitor, MonitorUp, Plus, ScrollText, Settings, SquareDashedMousePointer, type LucideIcon } from "lucide-react";
import { useCallback, useRef, type ReactNode } from "react";
import { useApp } from "../store";
import type { Screenshot } from "../model/screenshot";
import { MONITOR_MODE_LABEL, formatBindingList, type CaptureMode } from "../hotkeys/hotkeyModel";
import { useCaptureHotkeys } from "../hotkeys/useCaptureHotkeys";
import { RecentList } from "./RecentList";
import { offeredBindings, useShortcutStatus } from "../hotkeys/useShortcutStatus";

export interface SidebarProps {
  onOpenSettings: () => void;
  onOpenLibrary: () => void;
  onOpenWorkspace: () => void;
  isLibraryOpen?: boolean;
}

export interface CaptureModeOption {
  mode: CaptureMode;
  icon: LucideIcon;
  label: string;
  shortcut: string;
}

const MODE_BUTTONS: { mode: CaptureMode; icon: LucideIcon; label: string }[] = [
  { mode: "fullscreen", icon: MonitorUp, label: "All Screens" },
  { mode: "monitor", icon: Monitor, label: MONITOR_MODE_LABEL },
  { mode: "region", icon: SquareDashedMousePointer, label: "Region" },
  { mode: "window", icon: AppWindow, label: "Window" },
  { mode: "scrolling", icon: ScrollText, label: "Scrolling" },
];

export function SidebarSection({ title, badge, action, children }: { title: string; badge?: number; action?: ReactNode; children?: ReactNode }) {
  return (
    <section className="mb-8">
      <div className="flex h-7 items-center gap-2">
        <span className="text-[10px] font-semibold tracking-[0.16em] text-text-muted uppercase">{title}</span>
        {badge !== undefined && badge > 0 && (
          <span className="rounded-full bg-surface-elevated px-1.5 py-0.5 text-[10px] font-semibold text-text-secondary" data-testid="section-badge">
            {badge}
          </span>
        )}
        <div className="ml-auto">{action}</div>
      </div>
      <div className="flex flex-col gap-1.5">{children}</div>
    </section>
  );
}

export function CaptureModeButton({ option, isActive, onClick }: { option: CaptureModeOption; isActive: boolean; onClick: () => void }) {
  const Icon = option.icon;
  return (
    <button
      type="button"
      title={option.shortcut ? `${option.label} (${option.shortcut})` : option.label}
      data-mode={option.mode}
      data-active={isActive || undefined}
      className={clsx(
        "w-full justify-start gap-3 px-2 py-1.5",
        isActive ? "bg-secondary text-white" : "text-text-secondary hover:bg-surface-elevated",
      )}
      onClick={onClick}
    >
      <span
        className={clsx(
          "flex h-8 w-8 shrink-0 items-center justify-center rounded-lg border",
          isActive ? "border-white/20 bg-white/10" : "border-surface-border bg-white",
        )}
      >
        <Icon size={16} />
      </span>
      <span className="truncate text-[13px] font-semibold">{option.label}</span>
    </button>
  );
}

export function Sidebar({ onOpenSettings, onOpenLibrary, onOpenWorkspace, isLibraryOpen = false }: SidebarProps) {
  const { captureMode, setCaptureMode, screenshots, setActiveScreenshot } = useApp();
  // Reloaded after every save; a binding another program holds is not offered as the mode's key.
  const hotkeys = useCaptureHotkeys();
  const shortcutStatus = useShortcutStatus();
  const latest = useRef({ onOpenWorkspace, setActiveScreenshot });
  latest.current = { onOpenWorkspace, setActiveScreenshot };
  const openCapture = useCallback((s: Screenshot) => {
    latest.current.onOpenWorkspace();
    latest.current.setActiveScreenshot(s);
  }, []);

  return (
    <aside className="flex w-[304px] shrink-0 flex-col border-r border-surface-border bg-surface" data-testid="sidebar">
      <div className="min-h-0 flex-1 overflow-y-auto px-6 pt-6 pb-4">
        <SidebarSection title="Capture">
          {MODE_BUTTONS.map((b) => (
            <CaptureModeButton
              key={b.mode}
              option={{ ...b, shortcut: formatBindingList(offeredBindings(shortcutStatus, b.mode, hotkeys[b.mode])) }}
              isActive={!isLibraryOpen && captureMode === b.mode}
              onClick={() => {
                onOpenWorkspace();
                setCaptureMode(b.mode);
              }}
            />
          ))}
        </SidebarSection>
        <SidebarSection
          title="Recent"
          badge={screenshots.length}
          action={
            <button
              type="button"
              title="New Capture"
              className="min-h-0 p-1 text-text-secondary hover:bg-surface-elevated"
              onClick={() => {
                onOpenWorkspace();
                setActiveScreenshot(null);
              }}
            >
              <Plus size={14} />
            </button>
          }
        >
          {screenshots.length === 0 ? (
            <p className="text-[12px] text-text-muted">Recent captures will appear here.</p>
          ) : (
            <RecentList screenshots={screenshots} onOpen={openCapture} />
          )}
        </SidebarSection>
      </div>
      <div className="px-6 py-4">
        <div className="flex gap-2 rounded-xl bg-surface-elevated p-1">
          <button
            type="button"
            title="Library"
            className={clsx("flex-1 text-xs font-semibold", isLibraryOpen ? "bg-white text-accent" : "text-text-secondary")}
            onClick={onOpenLibrary}
          >
            <FolderOpen size={16} /> Library
          </button>
          <button type="button" title="Settings" className="flex-1 text-xs font-semibold text-text-secondary" onClick={onOpenSettings}>
            <Settings size={16} /> Settings
          </button>
        </div>
      </div>
    </aside>
  );
}

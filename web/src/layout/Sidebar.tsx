import { clsx } from "clsx";
import { FolderOpen, Settings } from "lucide-react";

export interface SidebarProps {
  onOpenSettings: () => void;
  onOpenLibrary: () => void;
  onOpenWorkspace: () => void;
  isLibraryOpen?: boolean;
}

/** Sidebar. For now only its footer with the two view buttons; the capture modes and recent list come later. */
export function Sidebar({ onOpenSettings, onOpenLibrary, isLibraryOpen = false }: SidebarProps) {
  return (
    <aside className="flex w-[304px] shrink-0 flex-col border-r border-surface-border bg-surface">
      <div className="min-h-0 flex-1 overflow-y-auto px-6 pt-6 pb-4" />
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

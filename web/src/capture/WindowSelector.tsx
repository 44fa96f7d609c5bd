import { AppWindow, Check, RefreshCw, X } from "lucide-react";
import { clsx } from "clsx";
import { useEffect, useRef, useState } from "react";
import { bringToFront, getCurrentWindow, invoke } from "../shell";
import { WINDOW_CAPTURE_SETTLE_MS } from "./captureFlow";
import {
  MAX_WINDOW_PREVIEWS,
  WindowSelectorModel,
  emptySelectorState,
  type ListedWindow,
  type WindowPreview,
  type WindowPreviewDeps,
  type WindowSelectorState,
} from "./windowPreviews";

export interface WindowSelectorProps {
  isOpen: boolean;
  onClose: () => void;
  onSelect: (windowId: number) => void;
  deps?: WindowPreviewDeps;
}

const shellPreviewDeps: WindowPreviewDeps = {
  invoke: (name, args) => invoke(name, args ?? {}),
  objectUrl: (bytes) => URL.createObjectURL(new Blob([bytes as BlobPart], { type: "image/png" })),
  revokeUrl: (url) => URL.revokeObjectURL(url),
  // Hidden, not lowered: without a compositor a lowered window still covers whatever lies under
  // it, and the windows it uncovers need a moment to redraw.
  stepAside: async () => {
    const label = getCurrentWindow().label;
    if ((await invoke<boolean>("plugin:window|is_visible", { label })) !== true) return;
    await invoke("close_main_window_to_background", {});
    await new Promise((done) => setTimeout(done, WINDOW_CAPTURE_SETTLE_MS));
  },
  stepBack: () => bringToFront(getCurrentWindow()),
};

const plural = (n: number) => (n === 1 ? "window" : "windows");

function PreviewPlaceholder({ text }: { text: string }) {
  return (
    <div className="flex h-full w-full flex-col items-center justify-center gap-2 text-[12px] text-white/50">
      <AppWindow size={22} />
      <span>{text}</span>
    </div>
  );
}

function WindowCard({
  win,
  preview,
  selected,
  onChoose,
}: {
  win: ListedWindow;
  preview: WindowPreview | undefined;
  selected: boolean;
  onChoose: () => void;
}) {
  const title = win.title.trim();
  const ready = preview?.status === "ready" ? preview : null;
  const size = ready ? `${ready.width} × ${ready.height}` : `${win.width} × ${win.height}`;
  return (
    <button
      type="button"
      className="vorn-card window-selector-card group relative flex flex-col overflow-hidden border border-white/10 bg-[#10182a] text-left text-white hover:border-red-500 hover:bg-[#121c31] focus:border-red-500"
      onClick={onChoose}
      data-window-id={win.id}
    >
      <div className="window-selector-preview relative aspect-video w-full overflow-hidden bg-[#050812]">
        {ready ? (
          <img src={ready.src} alt={title} draggable={false} className="h-full w-full object-contain" />
        ) : (
          <PreviewPlaceholder
            text={preview?.status === "error" ? "Preview unavailable" : preview?.status === "loading" ? "Capturing preview..." : "Preview not loaded"}
          />
        )}
        <div className="pointer-events-none absolute inset-x-0 bottom-0 h-1/2 bg-gradient-to-t from-black/70 to-transparent" />
        {/* Dark behind the text: a preview may be white right where the labels sit. */}
        <span className="vorn-badge absolute top-2 right-2 bg-black/75 text-[11px] font-semibold whitespace-nowrap text-white tabular-nums">
          {win.width} × {win.height}
        </span>
        {selected && (
          <span className="absolute top-2 left-2 flex h-6 w-6 items-center justify-center rounded bg-red-500">
            <Check size={14} />
          </span>
        )}
      </div>
      <div className="vorn-card-overlay bg-gradient-to-t from-black/90 via-black/70 to-transparent px-3 py-2">
        <div className="truncate text-[13px] font-semibold" title={title}>
          {title}
        </div>
        <div className="flex items-center gap-1.5 text-[11px] whitespace-nowrap text-white/80">
          <span>{size}</span>
          <span className="h-1 w-1 rounded-full bg-white/40" />
          <span>
            {win.x}, {win.y}
          </span>
        </div>
      </div>
    </button>
  );
}

/** Modal in which the window to capture is chosen, with live previews of the first windows. */
export function WindowSelector({ isOpen, onClose, onSelect, deps = shellPreviewDeps }: WindowSelectorProps) {
  const [state, setState] = useState<WindowSelectorState>(emptySelectorState);
  const modelRef = useRef<WindowSelectorModel | null>(null);
  if (!modelRef.current) modelRef.current = new WindowSelectorModel(deps, setState);
  const model = modelRef.current;

  useEffect(() => {
    if (isOpen) void model.load();
    else model.close();
  }, [isOpen, model]);

  useEffect(() => () => model.dispose(), [model]);

  // One listener for as long as the selector is open: the editor's own Escape handler re-renders
  // the page first, and a listener swapped during that key's dispatch never hears it.
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  useEffect(() => {
    if (!isOpen) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onCloseRef.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [isOpen]);

  if (!isOpen) return null;

  const { windows, previews, loading, previewsLoading } = state;
  const requested = Math.min(windows.length, MAX_WINDOW_PREVIEWS);
  const choose = (id: number) => {
    model.select(id);
    onSelect(id);
    onClose();
  };

  let subtitle: string;
  if (loading) subtitle = "Finding open windows...";
  else {
    subtitle = `${windows.length} available ${plural(windows.length)}`;
    if (previewsLoading && requested > 0) subtitle += ` · loading ${requested} previews`;
  }
  const footer =
    windows.length > MAX_WINDOW_PREVIEWS
      ? `Previewing the first ${MAX_WINDOW_PREVIEWS} windows`
      : `${windows.length} ${plural(windows.length)} ready`;

  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-[#070b14]/82 px-10 py-8 backdrop-blur-xl"
      role="dialog"
      aria-modal="true"
      data-testid="window-selector"
    >
      <div
        className="vorn-panel flex flex-col overflow-hidden border border-white/10 bg-[#0b1020]/96 text-white"
        style={{ maxHeight: "calc(100vh - 80px)", width: "min(1280px, calc(100vw - 80px))" }}
      >
        <div className="vorn-panel-header flex items-center justify-between gap-4">
          <div className="flex items-center gap-3">
            <span className="flex h-9 w-9 items-center justify-center rounded-lg bg-red-500/15 text-red-400">
              <AppWindow size={18} />
            </span>
            <div>
              <div className="text-[15px] font-semibold">Select a window</div>
              <div className="text-[12px] text-white/60" data-testid="window-selector-status">
                {subtitle}
              </div>
            </div>
          </div>
          <div className="flex items-center gap-2">
            <button type="button" className="vorn-control window-selector-action" disabled={loading} onClick={() => void model.load()}>
              <RefreshCw size={14} className={clsx(loading && "animate-spin")} /> Refresh
            </button>
            <button type="button" className="vorn-icon-button window-selector-action" aria-label="Close window selector" onClick={onClose}>
              <X size={16} />
            </button>
          </div>
        </div>
        <div className="vorn-panel-body min-h-0 flex-1 overflow-y-auto">
          {loading && windows.length === 0 ? (
            <div className="window-selector-grid">
              {Array.from({ length: 6 }, (_, i) => (
                <div key={i} className="vorn-card overflow-hidden bg-[#10182a]">
                  <div className="window-selector-preview aspect-video animate-pulse bg-white/5" />
                  <div className="space-y-2 p-3">
                    <div className="h-3 w-2/3 rounded bg-white/10" />
                    <div className="h-2 w-1/3 rounded bg-white/10" />
                  </div>
                </div>
              ))}
            </div>
          ) : windows.length === 0 ? (
            <div className="flex flex-col items-center justify-center gap-2 py-16 text-center">
              <AppWindow size={28} className="text-white/40" />
              <div className="text-[15px] font-semibold">No capturable windows found</div>
              <div className="text-[12px] text-white/60">Open a window or refresh after changing desktop spaces.</div>
            </div>
          ) : (
            <div className="window-selector-grid">
              {windows.map((w) => (
                <WindowCard key={w.id} win={w} preview={previews.get(w.id)} selected={state.selectedId === w.id} onChoose={() => choose(w.id)} />
              ))}
            </div>
          )}
        </div>
        <div className="vorn-panel-footer flex items-center justify-between">
          <span className="text-[12px] text-white/60">{footer}</span>
          <button type="button" className="vorn-control window-selector-action" onClick={onClose}>
            Cancel
          </button>
        </div>
      </div>
    </div>
  );
}

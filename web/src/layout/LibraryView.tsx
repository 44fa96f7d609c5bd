import { Clock3, FolderOpen, Image as ImageIcon, Maximize2 } from "lucide-react";
import { useApp } from "../store";
import type { Screenshot } from "../store/types";
import { useNearViewport } from "../library/useNearViewport";
import { useCardThumbnail } from "../library/cardThumbnail";

export interface LibraryViewProps {
  onOpenScreenshot: (id: string) => void;
  onStartCapture: () => void;
}

/** The capture time in the user's locale: abbreviated month, day, hour and two-digit minutes. */
export function captureTimeText(timestamp: number): string {
  try {
    return new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric", hour: "numeric", minute: "2-digit" }).format(new Date(timestamp));
  } catch {
    return new Date(timestamp).toLocaleString();
  }
}

export function itemsReadyText(n: number): string {
  return `${n} ${n === 1 ? "item" : "items"} ready to reopen.`;
}

function modeText(mode: string | undefined): string {
  const m = mode || "capture";
  return m.charAt(0).toUpperCase() + m.slice(1);
}

function LibraryCard({ screenshot, onOpen }: { screenshot: Screenshot; onOpen: () => void }) {
  const [frame, near] = useNearViewport<HTMLDivElement>();
  const thumbnail = useCardThumbnail(screenshot, near);
  return (
    <button
      type="button"
      className="group flex h-auto flex-col items-stretch overflow-hidden rounded-2xl border border-surface-border bg-white p-0 text-left"
      onClick={onOpen}
      data-screenshot-id={screenshot.id}
    >
      <div ref={frame} className="aspect-[16/10] w-full overflow-hidden bg-surface-elevated">
        {screenshot.thumbnailDataUrl || screenshot.thumbnailFile ? (
          near && thumbnail && <img src={thumbnail} alt={screenshot.name} decoding="async" draggable={false} className="h-full w-full object-cover transition-transform duration-200 group-hover:scale-[1.03]" />
        ) : (
          <span className="flex h-full w-full items-center justify-center text-text-muted" data-placeholder>
            <ImageIcon size={24} />
          </span>
        )}
      </div>
      <div className="flex flex-col gap-2 p-3">
        <div className="flex items-center gap-2">
          <div className="min-w-0 flex-1">
            <div className="truncate text-[13px] font-semibold text-text">{screenshot.name}</div>
            <div className="text-[11px] font-semibold text-accent">{modeText(screenshot.captureMode)}</div>
          </div>
          <span className="flex h-7 w-7 shrink-0 items-center justify-center rounded-lg bg-surface-elevated text-text-secondary">
            <FolderOpen size={14} />
          </span>
        </div>
        <div className="flex flex-wrap gap-1.5 text-[11px] text-text-secondary">
          <span className="inline-flex items-center gap-1 rounded-full bg-surface-elevated px-2 py-0.5">
            <Maximize2 size={11} /> {screenshot.width} x {screenshot.height}
          </span>
          <span className="inline-flex items-center gap-1 rounded-full bg-surface-elevated px-2 py-0.5">
            <Clock3 size={11} /> {captureTimeText(screenshot.timestamp)}
          </span>
        </div>
      </div>
    </button>
  );
}

export function LibraryView({ onOpenScreenshot, onStartCapture }: LibraryViewProps) {
  const { screenshots } = useApp();
  const sorted = [...screenshots].sort((a, b) => b.timestamp - a.timestamp);

  if (sorted.length === 0) {
    return (
      <div className="flex flex-1 items-center justify-center p-12" data-testid="library-view">
        <div className="flex w-full max-w-[448px] flex-col items-center gap-3 rounded-2xl border border-surface-border bg-white p-8 text-center">
          <span className="flex h-14 w-14 items-center justify-center rounded-2xl bg-surface-elevated text-text-secondary">
            <FolderOpen size={24} />
          </span>
          <h2 className="text-[22px] font-semibold text-text">Library is empty</h2>
          <p className="text-[13px] text-text-muted">Captured screenshots will appear here automatically.</p>
          <button type="button" className="bg-accent px-4 text-[13px] font-semibold text-white hover:bg-accent-hover" onClick={onStartCapture}>
            Start capture
          </button>
        </div>
      </div>
    );
  }

  return (
    <div className="min-h-0 flex-1 overflow-y-auto p-8" data-testid="library-view">
      <div className="mb-6 flex items-end justify-between gap-4">
        <div>
          <h2 className="text-[24px] font-semibold text-text">Saved Screenshots</h2>
          <p className="text-[13px] text-text-muted">{itemsReadyText(sorted.length)}</p>
        </div>
        <button type="button" className="vorn-control" onClick={onStartCapture}>
          New Capture
        </button>
      </div>
      <div className="grid gap-4" style={{ gridTemplateColumns: "repeat(auto-fill, minmax(220px, 1fr))" }}>
        {sorted.map((s) => (
          <LibraryCard key={s.id} screenshot={s} onOpen={() => onOpenScreenshot(s.id)} />
        ))}
      </div>
    </div>
  );
}

// The library view mounts only the rows of cards near view, as the sidebar's list does: with ten
// thousand entries every card in the page took half a minute to show and gigabytes to hold. The
// grid keeps the height of all its rows, so the scrollbar and the position are those of every card.
// The main layout may keep the view laid out out of sight between opens (`shown` false): it then
// draws the store's list when the page is idle, not on every change, and keeps neither a scroll
// position nor the keyboard focus, so each open looks as a fresh one does.
import { Clock3, FolderOpen, Image as ImageIcon, Maximize2 } from "lucide-react";
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import { useApp } from "../store";
import type { Screenshot } from "../model/screenshot";
import { useCardThumbnail } from "../library/cardThumbnail";
import { whenIdle } from "./whenIdle";

export interface LibraryViewProps {
  onOpenScreenshot: (id: string) => void;
  onStartCapture: () => void;
  /** False while the view is kept out of sight. */
  shown?: boolean;
}

// Made once: every card drawn asks for a time, and a formatter is slow to make.
let timeFormat: Intl.DateTimeFormat | null | undefined;

/** The capture time in the user's locale: abbreviated month, day, hour and two-digit minutes. */
export function captureTimeText(timestamp: number): string {
  if (timeFormat === undefined) {
    try {
      timeFormat = new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric", hour: "numeric", minute: "2-digit" });
    } catch {
      timeFormat = null;
    }
  }
  try {
    if (timeFormat) return timeFormat.format(new Date(timestamp));
  } catch {
    // An out-of-range time falls through to the plain text.
  }
  return new Date(timestamp).toLocaleString();
}

export function itemsReadyText(n: number): string {
  return `${n} ${n === 1 ? "item" : "items"} ready to reopen.`;
}

function modeText(mode: string | undefined): string {
  const m = mode || "capture";
  return m.charAt(0).toUpperCase() + m.slice(1);
}

/** Narrowest column of the grid, and the gap between cards, in CSS pixels. */
export const LIBRARY_MIN_COLUMN_PX = 220;
const GAP_PX = 16;
/** How far past the visible part of the view cards are already mounted. */
export const LIBRARY_OVERSCAN_PX = 480;
/** How long after the view is first drawn the cards past it are mounted. */
export const LIBRARY_REST_AFTER_MS = 100;
// Until a card is drawn: the thumbnail at 16:10 and the two lines and chips below it.
const CARD_INFO_PX = 92;

interface Rows {
  columns: number;
  first: number;
  last: number;
}

/** Columns that fit the grid's width, and the rows whose place meets the view widened by the overscan. */
export function libraryRows(width: number, viewTop: number, viewHeight: number, cardHeight: number, count: number, overscan = LIBRARY_OVERSCAN_PX): Rows {
  const columns = Math.max(1, Math.floor((width + GAP_PX) / (LIBRARY_MIN_COLUMN_PX + GAP_PX)));
  const rows = Math.ceil(count / columns);
  const stride = cardHeight + GAP_PX;
  const clamp = (r: number) => Math.min(Math.max(r, 0), Math.max(rows - 1, 0));
  const first = clamp(Math.floor((viewTop - overscan) / stride));
  const last = Math.max(first, clamp(Math.floor((viewTop + viewHeight + overscan) / stride)));
  return { columns, first, last };
}

/** How far past the visible part of the view a card already draws its thumbnail. */
const PICTURE_MARGIN_PX = 240;

/**
 * Whether the cards of a row meet the view widened by the picture margin. The grid knows where
 * its rows are: cards need no observer each, nor a second render to learn that they are in view.
 */
function rowNearView(row: number, cardHeight: number, viewTop: number, viewHeight: number): boolean {
  const top = row * (cardHeight + GAP_PX);
  return top + cardHeight >= viewTop - PICTURE_MARGIN_PX && top <= viewTop + viewHeight + PICTURE_MARGIN_PX;
}

const LibraryCard = memo(function LibraryCard({ screenshot, near, onOpen }: { screenshot: Screenshot; near: boolean; onOpen: (id: string) => void }) {
  const thumbnail = useCardThumbnail(screenshot, near);
  return (
    <button
      type="button"
      className="group flex h-auto flex-col items-stretch overflow-hidden rounded-2xl border border-surface-border bg-white p-0 text-left"
      onClick={() => onOpen(screenshot.id)}
      data-screenshot-id={screenshot.id}
    >
      <div className="aspect-[16/10] w-full overflow-hidden bg-surface-elevated">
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
});

interface Layout {
  width: number;
  viewTop: number;
  viewHeight: number;
  cardHeight: number;
}

function LibraryGrid({ screenshots, onOpen, scroller }: { screenshots: readonly Screenshot[]; onOpen: (id: string) => void; scroller: RefObject<HTMLDivElement | null> }) {
  const grid = useRef<HTMLDivElement>(null);
  const [layout, setLayout] = useState<Layout>(() => {
    const width = Math.max(LIBRARY_MIN_COLUMN_PX, (typeof window === "undefined" ? 1200 : window.innerWidth) - 368);
    return { width, viewTop: 0, viewHeight: typeof window === "undefined" ? 800 : window.innerHeight, cardHeight: 0 };
  });
  const count = screenshots.length;
  const estimate = (width: number) => {
    const { columns } = libraryRows(width, 0, 0, 1, 1);
    return ((width - GAP_PX * (columns - 1)) / columns) * (10 / 16) + CARD_INFO_PX;
  };
  const cardHeight = layout.cardHeight || estimate(layout.width);

  const measure = useCallback(() => {
    const el = grid.current;
    const view = scroller.current;
    if (!el) return;
    const card = el.querySelector<HTMLElement>("[data-screenshot-id]");
    const top = el.getBoundingClientRect().top;
    const viewTop = (view?.getBoundingClientRect().top ?? 0) - top;
    // A view not laid out yet (or hidden) tells no height: take the window's.
    const viewHeight = view && view.clientHeight > 0 ? view.clientHeight : window.innerHeight;
    setLayout((l) => {
      const next: Layout = { width: el.clientWidth || l.width, viewTop, viewHeight, cardHeight: card?.offsetHeight || l.cardHeight };
      return l.width === next.width && l.viewTop === next.viewTop && l.viewHeight === next.viewHeight && l.cardHeight === next.cardHeight ? l : next;
    });
  }, [scroller]);

  useLayoutEffect(measure, [measure, count]);

  useEffect(() => {
    const view = scroller.current;
    const opts = { passive: true } as const;
    view?.addEventListener("scroll", measure, opts);
    window.addEventListener("resize", measure);
    const resized = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    if (resized && view) resized.observe(view);
    if (resized && grid.current) resized.observe(grid.current);
    return () => {
      view?.removeEventListener("scroll", measure);
      window.removeEventListener("resize", measure);
      resized?.disconnect();
    };
  }, [measure, scroller]);

  // The rows past the view come a moment after it is drawn: opening the view waits only for
  // the cards it shows.
  const [overscan, setOverscan] = useState(0);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => setOverscan(LIBRARY_OVERSCAN_PX), LIBRARY_REST_AFTER_MS);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, []);

  const { columns, first, last } = libraryRows(layout.width, layout.viewTop, layout.viewHeight, cardHeight, count, overscan);
  const rows = Math.ceil(count / columns);
  const stride = cardHeight + GAP_PX;
  const shown = screenshots.slice(first * columns, (last + 1) * columns);
  return (
    <div ref={grid} className="relative" style={{ height: Math.max(0, rows * stride - GAP_PX) }} data-testid="library-grid">
      <div
        className="absolute inset-x-0 grid gap-4"
        style={{ top: first * stride, gridTemplateColumns: `repeat(auto-fill, minmax(${LIBRARY_MIN_COLUMN_PX}px, 1fr))` }}
      >
        {shown.map((s, i) => (
          <LibraryCard
            key={s.id}
            screenshot={s}
            near={rowNearView(first + Math.floor(i / columns), cardHeight, layout.viewTop, layout.viewHeight)}
            onOpen={onOpen}
          />
        ))}
      </div>
    </div>
  );
}

// The store keeps its list newest first already: a check is cheaper than a copy and a sort.
function newestFirst(list: readonly Screenshot[]): readonly Screenshot[] {
  for (let i = 1; i < list.length; i++) {
    if (list[i].timestamp > list[i - 1].timestamp) return [...list].sort((a, b) => b.timestamp - a.timestamp);
  }
  return list;
}

/** The store's list; out of sight, the list last drawn until the page is idle. */
function useListWhileHidden(list: readonly Screenshot[], shown: boolean): readonly Screenshot[] {
  const [held, setHeld] = useState(list);
  if (shown && held !== list) setHeld(list);
  useEffect(() => {
    if (shown || held === list) return;
    return whenIdle(() => setHeld(list));
  }, [shown, list, held]);
  return shown ? list : held;
}

export function LibraryView({ onOpenScreenshot, onStartCapture, shown = true }: LibraryViewProps) {
  const { screenshots } = useApp();
  const list = useListWhileHidden(screenshots, shown);
  // The view's outer box, which is also the grid's scroller.
  const root = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    if (shown) return;
    const focused = document.activeElement;
    if (focused instanceof HTMLElement && root.current?.contains(focused)) focused.blur();
    if (root.current) root.current.scrollTop = 0;
  }, [shown]);

  return <LibraryContent screenshots={list} root={root} onOpenScreenshot={onOpenScreenshot} onStartCapture={onStartCapture} />;
}

// Every change of the store reaches the view, and showing it changes nothing in it: only its
// list and its callbacks draw it again.
const LibraryContent = memo(function LibraryContent({
  screenshots,
  root,
  onOpenScreenshot,
  onStartCapture,
}: Omit<LibraryViewProps, "shown"> & { screenshots: readonly Screenshot[]; root: RefObject<HTMLDivElement | null> }) {
  const sorted = useMemo(() => newestFirst(screenshots), [screenshots]);

  if (sorted.length === 0) {
    return (
      <div ref={root} className="flex flex-1 items-center justify-center p-12" data-testid="library-view">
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
    <div
      ref={root}
      className="min-h-0 flex-1 overflow-y-auto p-8"
      data-testid="library-view"
    >
      <div className="mb-6 flex items-end justify-between gap-4">
        <div>
          <h2 className="text-[24px] font-semibold text-text">Saved Screenshots</h2>
          <p className="text-[13px] text-text-muted">{itemsReadyText(sorted.length)}</p>
        </div>
        <button type="button" className="vorn-control" onClick={onStartCapture}>
          New Capture
        </button>
      </div>
      <LibraryGrid screenshots={sorted} onOpen={onOpenScreenshot} scroller={root} />
    </div>
  );
});

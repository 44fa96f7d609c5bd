// The recent list mounts only the cards near view: a library of thousands costs the page the
// cards on screen and a few either side, not a component, a DOM subtree and a picture per entry.
// The list keeps the full height, so the scrollbar and the scroll position are those of every card.
import { Image as ImageIcon } from "lucide-react";
import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState, type FocusEvent, type KeyboardEvent } from "react";
import type { Screenshot } from "../model/screenshot";
import { useCardThumbnail } from "../library/cardThumbnail";
import { markCardPictureShown } from "../library/firstCards";
import { clsx } from "clsx";

/** How far past the visible part of the sidebar cards are already mounted. */
export const RECENT_OVERSCAN_PX = 240;
// Until a card is drawn: the sidebar's card width at 16:10.
const CARD_HEIGHT_PX = 160;
const GAP_PX = 6;

interface Range {
  first: number;
  last: number;
}

function scrollParent(el: Element): Element | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const { overflowY } = getComputedStyle(p);
    if (overflowY === "auto" || overflowY === "scroll") return p;
  }
  return null;
}

/** The cards whose place meets the visible area widened by the overscan. */
function visibleRange(list: HTMLElement, scroller: Element | null, count: number, stride: number): Range {
  const top = list.getBoundingClientRect().top;
  const parent = scroller?.getBoundingClientRect();
  let viewTop = Math.max(parent?.top ?? 0, 0);
  let viewBottom = Math.min(parent?.bottom ?? window.innerHeight, window.innerHeight);
  // A page not laid out yet (or hidden) tells no height: take the window's.
  if (!(viewBottom > viewTop)) {
    viewTop = 0;
    viewBottom = window.innerHeight;
  }
  const from = viewTop - top - RECENT_OVERSCAN_PX;
  const to = viewBottom - top + RECENT_OVERSCAN_PX;
  const clamp = (i: number) => Math.min(Math.max(i, 0), count - 1);
  const first = clamp(Math.floor(from / stride));
  return { first, last: Math.max(first, clamp(Math.floor(to / stride))) };
}

// Memoised: a capture added to a long list must not redraw every card already in it. A mounted
// card is near view, so it draws its picture at once.
export const RecentCaptureCard = memo(function RecentCaptureCard({
  screenshot,
  onOpen,
  top,
  fresh,
}: {
  screenshot: Screenshot;
  onOpen: (screenshot: Screenshot) => void;
  top: number;
  fresh: boolean;
}) {
  const [fade] = useState(fresh);
  // The whole capture stands in only for a card without a thumbnail: while the thumbnail's file is
  // read the card keeps what it showed, rather than decode a full-size picture for a moment.
  const thumb = useCardThumbnail(screenshot, true);
  const primary = thumb === null ? screenshot.dataUrl : thumb;
  const [src, setSrc] = useState<string | null | undefined>(primary);
  useEffect(() => {
    if (primary !== undefined) setSrc(primary || null);
  }, [primary]);
  const onError = () => {
    markCardPictureShown();
    if (src !== screenshot.dataUrl && screenshot.dataUrl) setSrc(screenshot.dataUrl);
    else setSrc(null);
  };
  return (
    <button
      type="button"
      className={clsx(
        "group absolute inset-x-0 block aspect-[16/10] w-full overflow-hidden rounded-xl border border-surface-border bg-white p-0",
        fade && "animate-[fadeIn_0.2s_ease-out]",
      )}
      style={{ top }}
      onClick={() => onOpen(screenshot)}
      data-screenshot-id={screenshot.id}
    >
      {src !== null ? (
        src && <img src={src} alt={screenshot.name} onError={onError} onLoad={markCardPictureShown} decoding="async" draggable={false} className="h-full w-full object-cover transition-transform duration-200 group-hover:scale-[1.02]" />
      ) : (
        <span className="flex h-full w-full items-center justify-center bg-surface-elevated text-text-muted" data-placeholder>
          <ImageIcon size={20} />
        </span>
      )}
      <span className="absolute inset-x-0 bottom-0 truncate bg-black/55 px-2 py-1 text-left text-[11px] text-white opacity-0 transition-opacity group-hover:opacity-100">
        {screenshot.name}
      </span>
    </button>
  );
});

export function RecentList({ screenshots, onOpen }: { screenshots: readonly Screenshot[]; onOpen: (s: Screenshot) => void }) {
  const list = useRef<HTMLDivElement>(null);
  const count = screenshots.length;
  const [cardHeight, setCardHeight] = useState(CARD_HEIGHT_PX);
  const stride = cardHeight + GAP_PX;
  const [range, setRange] = useState<Range>(() => ({
    first: 0,
    last: Math.min(count - 1, Math.floor((window.innerHeight + RECENT_OVERSCAN_PX) / stride)),
  }));
  // The focused card stays mounted wherever it is scrolled, as it would in a full list.
  const [focused, setFocused] = useState<string | null>(null);
  const focusNext = useRef<string | null>(null);
  // Cards new to the list fade in; one scrolled back into view draws at once.
  const seen = useRef(new Set<string>());

  const counted = useRef(count);
  counted.current = count;
  // Found once: every scroll event measures, and the walk reads computed styles.
  const scroller = useRef<Element | null | undefined>(undefined);
  const measure = useCallback(() => {
    const el = list.current;
    if (!el || counted.current === 0) return;
    if (scroller.current === undefined) scroller.current = scrollParent(el);
    const card = el.querySelector<HTMLElement>("[data-screenshot-id]");
    const h = card?.offsetHeight || CARD_HEIGHT_PX;
    setCardHeight(h);
    const next = visibleRange(el, scroller.current, counted.current, h + GAP_PX);
    setRange((r) => (r.first === next.first && r.last === next.last ? r : next));
  }, []);

  useLayoutEffect(measure, [measure, count, stride]);

  useEffect(() => {
    // Scroll events do not bubble; a capturing listener hears the sidebar's scroll wherever it is.
    const opts = { capture: true, passive: true } as const;
    window.addEventListener("scroll", measure, opts);
    window.addEventListener("resize", measure);
    const resized = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    if (list.current && scroller.current === undefined) scroller.current = scrollParent(list.current);
    if (resized && scroller.current) resized.observe(scroller.current);
    return () => {
      window.removeEventListener("scroll", measure, opts);
      window.removeEventListener("resize", measure);
      resized?.disconnect();
    };
  }, [measure]);

  const focusedIndex = focused === null ? -1 : screenshots.findIndex((s) => s.id === focused);
  const shown: number[] = [];
  for (let i = range.first; i <= Math.min(range.last, count - 1); i++) shown.push(i);
  if (focusedIndex >= 0 && (focusedIndex < range.first || focusedIndex > range.last)) {
    if (focusedIndex < range.first) shown.unshift(focusedIndex);
    else shown.push(focusedIndex);
  }

  useEffect(() => {
    for (const s of screenshots) seen.current.add(s.id);
  }, [screenshots]);

  useLayoutEffect(() => {
    const id = focusNext.current;
    if (id === null) return;
    const el = [...(list.current?.children ?? [])].find((c) => c instanceof HTMLElement && c.dataset.screenshotId === id) as HTMLElement | undefined;
    if (!el) return;
    focusNext.current = null;
    el.focus({ preventScroll: true });
    el.scrollIntoView?.({ block: "nearest" });
  });

  const cardOf = (target: EventTarget): string | null =>
    target instanceof HTMLElement && target.parentElement === list.current ? target.dataset.screenshotId ?? null : null;

  // Tab past the mounted cards goes to the next entry, as a full list's order would.
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== "Tab" || e.altKey || e.ctrlKey || e.metaKey) return;
    const id = cardOf(e.target);
    const at = id === null ? -1 : screenshots.findIndex((s) => s.id === id);
    if (at < 0) return;
    const to = at + (e.shiftKey ? -1 : 1);
    if (to < 0 || to >= count) return;
    if (shown[shown.indexOf(at) + (e.shiftKey ? -1 : 1)] === to) return;
    e.preventDefault();
    focusNext.current = screenshots[to].id;
    setFocused(screenshots[to].id);
  };
  const onFocus = (e: FocusEvent<HTMLDivElement>) => {
    const id = cardOf(e.target);
    if (id !== null) setFocused(id);
  };
  const onBlur = (e: FocusEvent<HTMLDivElement>) => {
    if (!(e.relatedTarget instanceof Node && list.current?.contains(e.relatedTarget))) setFocused(null);
  };

  return (
    <div
      className="relative"
      style={{ height: count * stride - GAP_PX }}
      data-testid="recent-list"
      ref={list}
      onKeyDown={onKeyDown}
      onFocus={onFocus}
      onBlur={onBlur}
    >
      {shown.map((i) => {
        const s = screenshots[i];
        return <RecentCaptureCard key={s.id} screenshot={s} onOpen={onOpen} top={i * stride} fresh={!seen.current.has(s.id)} />;
      })}
    </div>
  );
}

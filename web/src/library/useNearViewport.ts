// Cards draw their thumbnail only while near the visible part of their scrolling list, so the
// page holds decoded pixels for the cards in view and not for a whole library.
import { useCallback, useEffect, useState } from "react";

/** How far outside the visible area a card already loads its image. */
const MARGIN_PX = 240;

function scrollParent(el: Element): Element | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const { overflowY } = getComputedStyle(p);
    if (overflowY === "auto" || overflowY === "scroll") return p;
  }
  return null;
}

/** A ref for the card and whether it is near view; true where the page cannot tell. */
export function useNearViewport<T extends Element>(): [(el: T | null) => void, boolean] {
  const [el, setEl] = useState<T | null>(null);
  const [near, setNear] = useState(() => typeof IntersectionObserver === "undefined");

  useEffect(() => {
    if (!el || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver(
      (entries) => {
        const last = entries[entries.length - 1];
        if (last) setNear(last.isIntersecting);
      },
      { root: scrollParent(el), rootMargin: `${MARGIN_PX}px 0px` },
    );
    observer.observe(el);
    return () => observer.disconnect();
  }, [el]);

  return [useCallback((node: T | null) => setEl(node), []), near];
}

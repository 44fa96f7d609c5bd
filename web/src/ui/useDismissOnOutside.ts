import { useEffect, useRef, type RefObject } from "react";

/** While `active`, a press outside every element of `refs`, or Escape, calls `dismiss`. */
export function useDismissOnOutside(active: boolean, refs: RefObject<Element | null>[], dismiss: () => void): void {
  const latest = useRef({ refs, dismiss });
  latest.current = { refs, dismiss };
  useEffect(() => {
    if (!active) return;
    const onPress = (e: Event) => {
      const t = e.target instanceof Node ? e.target : null;
      const inside = latest.current.refs.some((r) => r.current && t && r.current.contains(t));
      if (!inside) latest.current.dismiss();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") latest.current.dismiss();
    };
    document.addEventListener("pointerdown", onPress, true);
    document.addEventListener("mousedown", onPress, true);
    window.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onPress, true);
      document.removeEventListener("mousedown", onPress, true);
      window.removeEventListener("keydown", onKey);
    };
  }, [active]);
}

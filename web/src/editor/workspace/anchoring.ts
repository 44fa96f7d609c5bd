// Annotations are stored in stage units, but the image's place on the stage follows the scroll
// area's size. Each stored annotation remembers where the image's top-left corner lay when its
// coordinates were written (`imageOriginX`, `imageOriginY`), and is drawn moved by the distance the
// image has moved since, so it stays on what it marks after a resize, a maximise or a reopen from
// the library. Records without the two keys (older libraries) take the screenshot's first
// placement of this run.
import type { Annotation } from "../../model";

export interface Origin {
  x: number;
  y: number;
}

export type Anchored = { imageOriginX?: number; imageOriginY?: number };

type Positional = {
  x?: number;
  y?: number;
  startX?: number;
  startY?: number;
  tailX?: number;
  tailY?: number;
  points?: number[];
};

/** Moves the positional fields that are present; the same object when nothing moves. */
export function shiftFields<T extends Positional>(a: T, dx: number, dy: number): T {
  if (dx === 0 && dy === 0) return a;
  const out: T = { ...a };
  if (typeof a.x === "number") out.x = a.x + dx;
  if (typeof a.y === "number") out.y = a.y + dy;
  if (typeof a.startX === "number") out.startX = a.startX + dx;
  if (typeof a.startY === "number") out.startY = a.startY + dy;
  if (typeof a.tailX === "number") out.tailX = a.tailX + dx;
  if (typeof a.tailY === "number") out.tailY = a.tailY + dy;
  if (Array.isArray(a.points)) out.points = a.points.map((v, i) => v + (i % 2 === 0 ? dx : dy));
  return out;
}

export function originOf(a: Anchored, fallback: Origin): Origin {
  return typeof a.imageOriginX === "number" && typeof a.imageOriginY === "number"
    ? { x: a.imageOriginX, y: a.imageOriginY }
    : fallback;
}

/** Stored annotation → where it is drawn for the current placement. */
export function toDisplay(a: Annotation, placement: Origin, fallback: Origin): Annotation {
  const o = originOf(a as Anchored, fallback);
  return shiftFields(a, placement.x - o.x, placement.y - o.y);
}

export function toDisplayList(list: Annotation[], placement: Origin, fallback: Origin): Annotation[] {
  let changed = false;
  const out = list.map((a) => {
    const d = toDisplay(a, placement, fallback);
    if (d !== a) changed = true;
    return d;
  });
  return changed ? out : list;
}

/** A new annotation drawn at the current placement, ready for the store. */
export function stampOrigin<T extends object>(a: T, placement: Origin): T & Anchored {
  return { ...a, imageOriginX: placement.x, imageOriginY: placement.y };
}

/** Stamps annotations that carry no origin yet with the placement they were made for. */
export function stampMissing(list: Annotation[] | undefined, placement: Origin): Annotation[] | undefined {
  if (!list) return list;
  return list.map((a) => {
    const s = a as Annotation & Anchored;
    return typeof s.imageOriginX === "number" && typeof s.imageOriginY === "number" ? a : stampOrigin(a, placement);
  });
}

/** A change made on a drawn annotation, moved back into its stored coordinates. */
export function changesToStored<T extends object>(
  stored: Annotation | undefined,
  changes: T,
  placement: Origin,
  fallback: Origin,
): T {
  if (!stored) return changes;
  const o = originOf(stored as Anchored, fallback);
  return shiftFields(changes as T & Positional, o.x - placement.x, o.y - placement.y);
}

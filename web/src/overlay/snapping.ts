// Which window or child region the pointer is over, and the debounced single-flight lookup.
import type { DetectedElement } from "./OverlayFrame";
import { desktopRectToPage, type OverlayPlacement, type Point, type Viewport } from "./geometry";

/** A window object as the targeting commands answer it. */
export interface WindowObject {
  id?: number;
  title?: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

export const HOVER_DEBOUNCE_MS = 20;
/** A window covering this share of the view or more gives way to the next listed one. */
export const COVER_SHARE = 0.9;

export function toDetectedElement(w: WindowObject, placement: OverlayPlacement, viewport: Viewport): DetectedElement {
  const page = desktopRectToPage(w, placement, viewport);
  return {
    ...page,
    name: typeof w.title === "string" && w.title !== "" ? w.title : "Window",
    type: "window",
    screenX: w.x,
    screenY: w.y,
    screenWidth: w.width,
    screenHeight: w.height,
  };
}

export function pickElement(list: readonly DetectedElement[], viewport: Viewport): DetectedElement | null {
  if (list.length === 0) return null;
  const viewArea = viewport.innerWidth * viewport.innerHeight;
  if (viewArea <= 0) return list[0];
  return list.find((el) => (el.width * el.height) / viewArea < COVER_SHARE) ?? list[0];
}

/**
 * Runs a lookup 20 ms after the last movement; at most one is in flight, and of the points
 * that arrive meanwhile only the latest is looked up next.
 */
export class HoverDetector {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private inFlight = false;
  private waiting: Point | null = null;

  constructor(
    private readonly detect: (p: Point) => Promise<unknown>,
    private readonly delayMs = HOVER_DEBOUNCE_MS,
  ) {}

  schedule(p: Point): void {
    this.clearTimer();
    this.timer = setTimeout(() => {
      this.timer = null;
      this.request(p);
    }, this.delayMs);
  }

  request(p: Point): void {
    if (this.inFlight) {
      this.waiting = p;
      return;
    }
    this.inFlight = true;
    let run: Promise<unknown>;
    try {
      run = Promise.resolve(this.detect(p));
    } catch (err) {
      run = Promise.reject(err);
    }
    void run
      .catch(() => undefined)
      .then(() => {
        this.inFlight = false;
        const next = this.waiting;
        this.waiting = null;
        if (next) this.request(next);
      });
  }

  clearTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  /** Drops the pending timer and the waiting point; a lookup in flight finishes on its own. */
  cancel(): void {
    this.clearTimer();
    this.waiting = null;
  }
}

// State and behaviour of one overlay page, kept out of React so every rule can be driven
// directly: start-up fetches, hover boxes, press/drag/release, drag sync between monitors,
// the quick editor's region, cancels and the scrolling click.
import type { DetectedElement } from "./OverlayFrame";
import {
  desktopRectToOverlayRegion,
  desktopRectToPage,
  DRAG_DISPLAY_THRESHOLD,
  exceedsDragThreshold,
  isRegionInsideMonitor,
  monitorGeometry,
  round,
  spanRect,
  toDesktopPoint,
  type OverlayPlacement,
  type Point,
  type Rect,
  type Viewport,
} from "./geometry";
import { HoverDetector, pickElement, toDetectedElement, type WindowObject } from "./snapping";
import type { QuickEditorCloseOptions } from "./quickEditorSlot";

export const SCROLL_ARM_DELAY_MS = 220;
export const SCREENSHOT_RETRY_MS = 120;
export const PLACEMENT_RETRY_MS = 50;
export const MAX_ATTEMPTS = 12;
const HOLD_ARMING_POLL_MS = 50;
/** Over the cover, the slice waits this long at most for a drag held down in the window to end. */
export const SLICE_AFTER_HELD_DRAG_MS = 2000;

/** The frozen slice: a data URL, or pixels already drawn on a canvas. */
export type OverlayBackground = string | HTMLCanvasElement;

/** Pixels of a part of the slice, drawn where they lie on a canvas of the whole slice's size. */
export interface SlicePart {
  canvas: HTMLCanvasElement;
  /** What the pixels cover, in page pixels. */
  part: Rect;
}

/** What the window kept of the user's input before the page took it over. */
interface HeldInput {
  /** drag: a drag still held down goes on in the window, which hands it over at its release. */
  type: "press" | "release" | "move" | "key" | "drag";
  x?: number;
  y?: number;
  button?: number;
  key?: string;
}

export const REGION_INSTRUCTION = "Click to select element or drag to select region - drag handles to resize - ESC to cancel";
export const SCROLL_PREPARING_INSTRUCTION = "Preparing scrolling capture... click in a moment";
export const SCROLL_ARMED_INSTRUCTION = "Click on any app to start scrolling capture - ESC to cancel";

export interface OverlayState {
  scrolling: boolean;
  /** The mode answer (or its failure) is in. */
  modeKnown: boolean;
  background: OverlayBackground | null;
  /** The frame may paint: the slice is decoded, or there is none to wait for, or (overCover) the window's cover shows it. */
  revealed: boolean;
  /** The frame is drawn over the window's cover (its frozen desktop, dimmed) until the slice is decoded. */
  overCover: boolean;
  /** The edit region's pixels while the whole slice is not decoded yet. */
  editPart: SlicePart | null;
  placement: OverlayPlacement;
  ready: boolean;
  armed: boolean;
  dragging: boolean;
  shownRegion: Rect | null;
  editRegion: Rect | null;
  detected: DetectedElement[];
}

export interface OverlayDeps {
  invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T>;
  emit(event: string, payload: unknown): Promise<void>;
  subscribe(event: string, handler: (e: { payload: unknown }) => void): { dispose: () => void };
  closeOwnWindow(): Promise<void>;
  /** The window's frozen slice, ready to paint without a blank step. */
  loadSlice(): Promise<OverlayBackground>;
  /**
   * The slice's pixels under a page rectangle. With it, a region page's frame comes up over the
   * window's cover before the slice is decoded, and a region chosen meanwhile opens its editor
   * with these pixels; the whole slice is fetched once that editor shows.
   */
  loadPart?(region: Rect): Promise<SlicePart>;
  /** Whether a test holds the scrolling overlay's arming: a seam the page tests hand in, never the page itself. */
  armingHeld?(): boolean;
  /** Page rects of the frame's own controls (the close button): their clicks stay the page's. */
  controls?(): Rect[];
  /** This window's label: drag events it sent itself are not another overlay's. */
  label?: string;
  requestFrame(cb: () => void): number;
  cancelFrame(id: number): void;
  /** The page window: viewport size and the key/pointer listeners. */
  win: Pick<Window, "innerWidth" | "innerHeight" | "devicePixelRatio" | "addEventListener" | "removeEventListener">;
  doc: Pick<Document, "addEventListener" | "removeEventListener">;
  log: Pick<Console, "error" | "warn">;
}

const NO_PLACEMENT: OverlayPlacement = { width: 0, height: 0, screenOffsetX: 0, screenOffsetY: 0 };

function initialState(): OverlayState {
  return {
    scrolling: false,
    modeKnown: false,
    background: null,
    revealed: false,
    overCover: false,
    editPart: null,
    placement: NO_PLACEMENT,
    ready: false,
    armed: false,
    dragging: false,
    shownRegion: null,
    editRegion: null,
    detected: [],
  };
}

/** What the quick editor's toolbar may take beside its region (page pixels), and its handles' reach. */
export const EDITOR_REACH = { width: 1100, height: 220, edge: 16 };

/**
 * The part of the slice an editor opened over the cover gets: its region and the room of its
 * toolbar (below it, or above it when there is no room below) and handles around it, so that
 * everything the page draws there lies on the desktop.
 */
export function editorPart(r: Rect, view: { width: number; height: number }): Rect {
  const { width, height, edge } = EDITOR_REACH;
  const below = r.y + r.height + height <= view.height;
  const left = Math.max(0, Math.min(r.x, view.width - width) - edge);
  const right = Math.min(view.width, Math.max(r.x + r.width, r.x + width) + edge);
  const top = Math.max(0, r.y - (below ? edge : height));
  const bottom = Math.min(view.height, r.y + r.height + (below ? height : edge));
  return { x: left, y: top, width: Math.max(1, right - left), height: Math.max(1, bottom - top) };
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

const hasArea = (r: Rect): boolean => r.width > 0 && r.height > 0;

function num(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}

interface DragMove {
  startX: number;
  startY: number;
  currentX: number;
  currentY: number;
}

/** A drag the window drew itself, handed over at its release (page pixels). */
interface NativeDrag {
  press?: Partial<Point>;
  move?: Partial<Point>;
  release?: Partial<Point>;
  cancel?: boolean;
}

function pointOf(v: Partial<Point> | undefined): Point | null {
  return v && typeof v.x === "number" && typeof v.y === "number" ? { x: v.x, y: v.y } : null;
}

export class OverlaySession {
  private state: OverlayState = initialState();
  private readonly listeners = new Set<() => void>();
  private readonly regionListeners = new Set<(region: Rect) => void>();
  private readonly subscriptions: { dispose: () => void }[] = [];
  private dragSubscriptions: { dispose: () => void }[] = [];
  private disposed = false;
  /** Bumped by every reset: answers of an older start-up are dropped. */
  private generation = 0;
  private lastSessionId: unknown = undefined;
  private interacted = false;
  /** The slice series ended (image or final failure): the frame need not wait any longer. */
  private backgroundSettled = false;
  /** The generation whose held input was taken over, and the one whose frame is on screen. */
  private inputTaken = -1;
  private frameShown = -1;
  /** The generation whose held input has been replayed: from then on the page arms the window. */
  private inputReplayed = -1;
  /** What the window was last told of drawing a new drag itself (null: nothing this session). */
  private nativeArmed: boolean | null = null;
  /** The generation whose slice has been asked for. */
  private backgroundAsked = -1;
  /** The edit region's pixels on their way (over the cover). */
  private partLoad: Promise<void> | null = null;

  private dragStart: Point | null = null;
  private pressPoint: Point | null = null;
  private submitted = false;
  private armTimer: ReturnType<typeof setTimeout> | null = null;
  private pendingMove: DragMove | null = null;
  private moveFrame: number | null = null;
  private readonly hover: HoverDetector;

  constructor(private readonly deps: OverlayDeps) {
    this.hover = new HoverDetector((p) => (this.state.scrolling ? this.detectScrollTargetAt(p) : this.detectElementsAt(p)));
  }

  // ---- store -------------------------------------------------------------------------------

  getState = (): OverlayState => this.state;

  onChange = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** The drag rectangle's moves: they reach the box directly, not through a render of the page. */
  onRegion = (listener: (region: Rect) => void): (() => void) => {
    this.regionListeners.add(listener);
    return () => this.regionListeners.delete(listener);
  };

  /**
   * A new rectangle for a drag already on screen changes nothing else: the state takes it
   * quietly (a later render reads it) and only the box hears of it.
   */
  private showDrag(region: Rect | null): void {
    const s = this.state;
    if (this.disposed) return;
    if (!region || !s.shownRegion || !s.dragging || s.detected.length > 0 || !hasArea(region) || !hasArea(s.shownRegion)) {
      this.set({ detected: [], dragging: true, shownRegion: region });
      return;
    }
    this.state = { ...s, shownRegion: region };
    for (const l of [...this.regionListeners]) l(region);
  }

  private set(patch: Partial<OverlayState>): void {
    if (this.disposed) return;
    let changed = false;
    for (const key of Object.keys(patch) as (keyof OverlayState)[]) {
      if (this.state[key] !== patch[key]) changed = true;
    }
    if (!changed) {
      this.updateNativeDrag();
      return;
    }
    this.state = { ...this.state, ...patch };
    this.updateArming();
    for (const l of [...this.listeners]) l();
    this.maybeTakeInput();
    this.updateNativeDrag();
  }

  /**
   * With no selection yet, the window draws a new drag's rectangle itself (at large sizes the
   * page's frames come too late for it to follow the pointer) and hands the drag over at its release.
   */
  private updateNativeDrag(): void {
    // Until the page has replayed the window's input, the window keeps the arming the session gave it.
    if (this.disposed || this.inputReplayed !== this.generation) return;
    const s = this.state;
    const wanted =
      s.modeKnown && !s.scrolling && s.ready && s.revealed && !s.editRegion && this.dragStart === null && !this.submitted;
    if (wanted === this.nativeArmed) return;
    this.nativeArmed = wanted;
    // Over the cover the frame's controls are not on screen: a press there is a drag too.
    const controls = wanted && !s.overCover ? (this.deps.controls?.() ?? []) : [];
    this.deps.invoke("arm_overlay_drag", { on: wanted, controls, ...this.sessionArgs() }).catch((err) => {
      if (!this.disposed) this.deps.log.warn("Failed to arm the window's drag:", err);
    });
  }

  private onNativeDrag(payload: unknown): void {
    if (!payload || typeof payload !== "object") return;
    const d = payload as NativeDrag;
    // The window's press disarmed it, but an arming this page sent may have landed after that
    // press: what the window holds is unknown until the page says it again.
    this.nativeArmed = null;
    if (d.cancel === true) {
      void this.cancelSelection();
      return;
    }
    const press = pointOf(d.press);
    const release = pointOf(d.release);
    const move = pointOf(d.move);
    const gen = this.generation;
    void (async () => {
      if (press && release) {
        this.handlePress(press, 0);
        if (move) this.handleMove(move);
        await this.handleRelease(release);
      }
      this.reportDragDrawn(gen, () => this.askBackground(gen));
      this.updateNativeDrag();
    })();
  }

  /** Once the page's frame shows what a drag ended in, the window's own drawing of it can go. */
  private reportDragDrawn(gen: number, then?: () => void): void {
    this.afterPart(gen, () =>
      this.deps.requestFrame(() =>
        this.deps.requestFrame(() => {
          if (!this.live(gen)) return;
          this.deps
            .invoke("overlay_drag_drawn", this.sessionArgs())
            .catch(() => {
              // Bookkeeping only; a window that closed meanwhile answers an error.
            })
            .then(() => then?.());
        }),
      ),
    );
  }

  /** Runs `next` once the edit region's pixels on their way (if any) are in the page. */
  private afterPart(gen: number, next: () => void): void {
    if (!this.partLoad) return next();
    void this.partLoad.then(() => {
      if (this.live(gen)) next();
    });
  }

  /** Over the cover the slice waits until the editor of a region chosen before the page was up shows. */
  private askBackground(gen: number): void {
    if (this.backgroundAsked === gen || !this.live(gen)) return;
    this.backgroundAsked = gen;
    void this.fetchBackground(gen);
  }

  /**
   * Once mode and placement are in and the page's frame is on screen (its surface takes the
   * pointer), the page takes over the window's input: what the user did since the window showed
   * is replayed in order.
   */
  private maybeTakeInput(): void {
    const s = this.state;
    if (this.inputTaken === this.generation || this.frameShown !== this.generation || !s.modeKnown || !s.ready) return;
    const gen = (this.inputTaken = this.generation);
    this.deps
      .invoke<HeldInput[]>("take_overlay_input", this.sessionArgs())
      .then(async (held) => {
        const list = Array.isArray(held) ? held : [];
        for (const e of list) {
          if (!this.live(gen)) return;
          await this.replay(e);
        }
        if (!this.live(gen)) return;
        // The drawing of what the user did comes first; the slice then, or after a drag still held down.
        const dragHeld = list.some((e) => e?.type === "drag");
        const slice = () => (dragHeld ? undefined : this.askBackground(gen));
        if (list.length > 0) this.reportDragDrawn(gen, slice);
        else slice();
        if (dragHeld) setTimeout(() => this.askBackground(gen), SLICE_AFTER_HELD_DRAG_MS);
        this.inputReplayed = gen;
        this.updateNativeDrag();
      })
      .catch((err) => {
        if (!this.live(gen)) return;
        this.deps.log.warn("Failed to take the overlay's held input:", err);
        this.inputReplayed = gen;
        this.updateNativeDrag();
        this.askBackground(gen);
      });
  }

  private async replay(e: HeldInput): Promise<void> {
    const page = { x: num(e.x), y: num(e.y) };
    if (e.type === "key") {
      if (e.key === "Escape") await this.cancelSelection();
    } else if (e.type === "move") {
      this.handleMove(page);
    } else if (e.type === "press") {
      if (e.button === 2) await this.cancelSelection();
      else this.handlePress(page, 0);
    } else if (e.type === "release" && e.button === 0) {
      await this.handleRelease(page);
    }
  }

  private viewport(): Viewport {
    const w = this.deps.win;
    return { innerWidth: w.innerWidth, innerHeight: w.innerHeight, devicePixelRatio: w.devicePixelRatio };
  }

  private toDesktop(page: Point): Point {
    return toDesktopPoint(page, this.state.placement, this.viewport());
  }

  // ---- lifecycle ---------------------------------------------------------------------------

  start(): void {
    const { win, doc } = this.deps;
    win.addEventListener("keydown", this.onKeyDown);
    win.addEventListener("mouseup", this.onWindowMouseUp);
    for (const target of [win, doc]) {
      target.addEventListener("mousemove", this.onPointerMove, { passive: true, capture: true });
      target.addEventListener("pointermove", this.onPointerMove, { passive: true, capture: true });
    }
    this.subscriptions.push(this.deps.subscribe("overlay-screenshot-ready", (e) => this.onScreenshotReady(e.payload)));
    this.subscriptions.push(this.deps.subscribe("overlay-native-drag", (e) => this.onNativeDrag(e.payload)));
    this.subscriptions.push(this.deps.subscribe("overlay-window-hidden", () => this.onWindowHidden()));
    this.listenForDrags();
    this.startUp();
  }

  dispose(): void {
    if (this.disposed) return;
    const { win, doc } = this.deps;
    win.removeEventListener("keydown", this.onKeyDown);
    win.removeEventListener("mouseup", this.onWindowMouseUp);
    for (const target of [win, doc]) {
      target.removeEventListener("mousemove", this.onPointerMove, { capture: true });
      target.removeEventListener("pointermove", this.onPointerMove, { capture: true });
    }
    for (const s of [...this.subscriptions, ...this.dragSubscriptions]) s.dispose();
    this.subscriptions.length = 0;
    this.dragSubscriptions = [];
    this.dropPointerWork();
    this.disposed = true;
  }

  private listenForDrags(): void {
    if (this.dragSubscriptions.length > 0) return;
    const sub = this.deps.subscribe;
    this.dragSubscriptions = [
      sub("overlay-drag-start", (e) => this.onDragStartEvent(e.payload)),
      sub("overlay-drag-move", (e) => this.onDragMoveEvent(e.payload)),
      sub("overlay-drag-end", () => this.resetDrag()),
    ];
  }

  private stopDragListening(): void {
    for (const s of this.dragSubscriptions) s.dispose();
    this.dragSubscriptions = [];
  }

  /** Mode, slice and placement are fetched side by side; arming follows from mode and ready. */
  private startUp(): void {
    const gen = this.generation;
    void this.fetchMode(gen);
    if (!this.deps.loadPart) this.askBackground(gen);
    void this.fetchPlacement(gen);
  }

  private live(gen: number): boolean {
    return !this.disposed && gen === this.generation;
  }

  /**
   * A hidden overlay window may be reused by a later session: a new session id wipes every
   * piece of state. The same id (or the first event of an untouched page) only fetches the
   * slice again.
   */
  private onScreenshotReady(payload: unknown): void {
    const id = payload && typeof payload === "object" ? (payload as { sessionId?: unknown }).sessionId : undefined;
    const known = this.lastSessionId;
    this.lastSessionId = id;
    const sameSession = known === undefined ? !this.interacted : known === id;
    if (sameSession) {
      void this.fetchBackground(this.generation);
      return;
    }
    this.resetSession();
  }

  private resetSession(): void {
    this.clearSession();
    this.listenForDrags();
    for (const l of [...this.listeners]) l();
    this.startUp();
  }

  private clearSession(): void {
    this.generation++;
    this.interacted = false;
    this.dropPointerWork();
    this.submitted = false;
    this.backgroundSettled = false;
    this.nativeArmed = null;
    this.partLoad = null;
    this.state = initialState();
  }

  /**
   * The window is off screen, its session over: the page shows nothing until the next one. A
   * large page shown again with the last frame repaints all of it before it hears the session.
   */
  private onWindowHidden(): void {
    this.clearSession();
    // Whatever comes next is a session of its own.
    this.lastSessionId = null;
    for (const l of [...this.listeners]) l();
  }

  private async fetchMode(gen: number): Promise<void> {
    let scrolling = false;
    try {
      scrolling = (await this.deps.invoke<unknown>("get_overlay_mode")) === "scrolling";
    } catch (err) {
      if (this.live(gen)) this.deps.log.error("Failed to get overlay mode:", err);
    }
    if (!this.live(gen)) return;
    if (scrolling) {
      this.stopDragListening();
      this.set({ scrolling: true, modeKnown: true });
      this.askBackground(gen);
    } else {
      this.set({ modeKnown: true });
    }
    // The click picker shows the frozen desktop too: without a compositor the window is opaque.
    this.maybeReveal(gen);
  }

  private async fetchBackground(gen: number): Promise<void> {
    for (let attempt = 1; attempt <= MAX_ATTEMPTS; attempt++) {
      if (!this.live(gen)) return;
      try {
        const background = await this.deps.loadSlice();
        if (!this.live(gen)) return;
        this.backgroundSettled = true;
        // Over the cover, the slice and the dim layer paint in the same frame.
        if (this.state.overCover) this.reveal(gen, false, { background });
        else this.set({ background });
        this.maybeReveal(gen, true);
        return;
      } catch (err) {
        if (attempt === MAX_ATTEMPTS) {
          if (this.live(gen)) {
            this.deps.log.error("Failed to get overlay screenshot:", err);
            this.maybeReveal(gen, true);
          }
          return;
        }
        await sleep(SCREENSHOT_RETRY_MS);
      }
    }
  }

  /** The first painted frame carries the dim layer and the slice together. */
  private maybeReveal(gen: number, backgroundDone = false): void {
    if (!this.live(gen)) return;
    if (backgroundDone) this.backgroundSettled = true;
    const s = this.state;
    if (!s.modeKnown) return;
    if (s.background || this.backgroundSettled) {
      if (!s.revealed || s.overCover) this.reveal(gen, false);
      return;
    }
    // The cover shows the frozen desktop already: the page's frame may come up over it.
    if (!s.revealed && s.ready && !s.scrolling && this.deps.loadPart) this.reveal(gen, true);
  }

  /**
   * Paints the frame, and once that frame is on screen tells the native side, which may hold a
   * (reused) window back until then so that no blank or stale frame shows.
   */
  private reveal(gen: number, overCover: boolean, patch: Partial<OverlayState> = {}): void {
    if (this.state.revealed && !this.state.overCover) return;
    // The frame's controls show from now on: the window is armed again with them.
    if (!overCover) this.nativeArmed = null;
    this.set({ ...patch, revealed: true, overCover });
    if (overCover) {
      // The window shows none of this frame (only an editor's part of it, later), and its own
      // drag takes presses: the page takes its input at once, before a large page's first repaint.
      this.frameShown = gen;
      this.maybeTakeInput();
      return;
    }
    this.deps.requestFrame(() =>
      this.deps.requestFrame(() => {
        if (!this.live(gen)) return;
        this.deps.invoke("overlay_window_ready", this.sessionArgs()).catch(() => {
          // Bookkeeping only; a session that ended meanwhile answers an error.
        });
        this.frameShown = gen;
        this.maybeTakeInput();
      }),
    );
  }

  private async fetchPlacement(gen: number): Promise<void> {
    for (let attempt = 1; attempt <= MAX_ATTEMPTS; attempt++) {
      if (!this.live(gen)) return;
      try {
        const a = await this.deps.invoke<Record<string, unknown>>("get_overlay_window_info");
        if (!this.live(gen)) return;
        if (!a || typeof a !== "object") throw new Error("Overlay window info answer is not an object");
        const placement = {
          width: num(a.width),
          height: num(a.height),
          screenOffsetX: num(a.screenOffsetX),
          screenOffsetY: num(a.screenOffsetY),
        };
        this.set({ placement, ready: placement.width > 0 && placement.height > 0 });
        if (!this.state.ready) this.askBackground(gen);
        this.maybeReveal(gen);
        return;
      } catch (err) {
        if (attempt === MAX_ATTEMPTS) {
          if (this.live(gen)) {
            this.deps.log.error("Failed to get overlay metadata:", err);
            this.askBackground(gen);
          }
          return;
        }
        await sleep(PLACEMENT_RETRY_MS);
      }
    }
  }

  // Hover lookups, the arm timer, a pending move frame and a press in progress.
  private dropPointerWork(): void {
    this.hover.cancel();
    this.clearArmTimer();
    if (this.moveFrame !== null) this.deps.cancelFrame(this.moveFrame);
    this.moveFrame = null;
    this.pendingMove = null;
    this.dragStart = null;
    this.pressPoint = null;
  }

  private clearArmTimer(): void {
    if (this.armTimer !== null) clearTimeout(this.armTimer);
    this.armTimer = null;
  }

  private updateArming(): void {
    const s = this.state;
    const wanted = s.scrolling && s.ready;
    if (!wanted) {
      this.clearArmTimer();
      if (s.armed) this.state = { ...s, armed: false };
      return;
    }
    if (s.armed || this.armTimer !== null) return;
    const arm = () => {
      this.armTimer = null;
      if (!this.state.scrolling || !this.state.ready) return;
      if (this.deps.armingHeld?.()) {
        this.armTimer = setTimeout(arm, HOLD_ARMING_POLL_MS);
        return;
      }
      this.set({ armed: true });
    };
    this.armTimer = setTimeout(arm, SCROLL_ARM_DELAY_MS);
  }

  instruction(): string {
    const s = this.state;
    if (!s.scrolling) return REGION_INSTRUCTION;
    return s.armed ? SCROLL_ARMED_INSTRUCTION : SCROLL_PREPARING_INSTRUCTION;
  }

  // ---- hover -------------------------------------------------------------------------------

  private hoverAllowed(): boolean {
    const s = this.state;
    if (s.editRegion) return false;
    if (s.scrolling) return s.ready && s.armed;
    return s.ready && !s.dragging && this.pressPoint === null;
  }

  async detectElementsAt(page: Point): Promise<DetectedElement[]> {
    if (!this.state.ready) return [];
    const gen = this.generation;
    const p = this.toDesktop(page);
    try {
      const list = await this.deps.invoke<WindowObject[]>("get_elements_at_point", { x: p.x, y: p.y });
      if (!this.live(gen)) return [];
      const elements = Array.isArray(list) ? list.map((w) => toDetectedElement(w, this.state.placement, this.viewport())) : [];
      const picked = pickElement(elements, this.viewport());
      const shown = picked ? [picked] : [];
      this.set({ detected: shown });
      return shown;
    } catch (err) {
      if (!this.live(gen)) return [];
      this.deps.log.error("Element detection error:", err);
      this.set({ detected: [] });
      return [];
    }
  }

  async detectScrollTargetAt(page: Point): Promise<void> {
    const gen = this.generation;
    const p = this.toDesktop(page);
    try {
      const w = await this.deps.invoke<WindowObject>("get_window_at_point", { x: p.x, y: p.y });
      if (!this.live(gen)) return;
      this.set({ detected: [toDetectedElement(w, this.state.placement, this.viewport())] });
    } catch (err) {
      if (!this.live(gen)) return;
      this.deps.log.error("Scroll target detection error:", err);
      this.set({ detected: [] });
    }
  }

  // ---- pointer -----------------------------------------------------------------------------

  private onPointerMove = (e: MouseEvent): void => {
    this.handleMove({ x: e.clientX, y: e.clientY });
  };

  handleMove(page: Point): void {
    const s = this.state;
    if (!s.scrolling && !s.editRegion && this.dragStart && this.pressPoint) {
      if (
        Math.abs(page.x - this.pressPoint.x) > DRAG_DISPLAY_THRESHOLD ||
        Math.abs(page.y - this.pressPoint.y) > DRAG_DISPLAY_THRESHOLD
      ) {
        const current = this.toDesktop(page);
        this.showDrag(this.dragRegion(this.dragStart, current));
        this.queueMove({ startX: this.dragStart.x, startY: this.dragStart.y, currentX: current.x, currentY: current.y });
      }
      return;
    }
    if (this.hoverAllowed()) this.hover.schedule(page);
  }

  /** One "overlay-drag-move" per animation frame carries the latest pointer. */
  private queueMove(move: DragMove): void {
    this.pendingMove = move;
    if (this.moveFrame !== null) return;
    this.moveFrame = this.deps.requestFrame(() => {
      this.moveFrame = null;
      this.flushMove();
    });
  }

  private flushMove(): void {
    const move = this.pendingMove;
    this.pendingMove = null;
    if (this.moveFrame !== null) this.deps.cancelFrame(this.moveFrame);
    this.moveFrame = null;
    if (move) void this.deps.emit("overlay-drag-move", move).catch((err) => this.deps.log.warn("Failed to send drag move:", err));
  }

  private dragRegion(a: Point, b: Point): Rect | null {
    const r = spanRect(a, b);
    const p = this.state.placement;
    const left = Math.max(r.x, p.screenOffsetX);
    const top = Math.max(r.y, p.screenOffsetY);
    const right = Math.min(r.x + r.width, p.screenOffsetX + p.width);
    const bottom = Math.min(r.y + r.height, p.screenOffsetY + p.height);
    if (left >= right || top >= bottom) return null;
    return desktopRectToPage({ x: left, y: top, width: right - left, height: bottom - top }, p, this.viewport());
  }

  handlePress(page: Point, button = 0): void {
    const s = this.state;
    if (s.editRegion || !s.ready) return;
    // Only the primary button selects; a right press is the cancel's context menu.
    if (button !== 0) return;
    this.interacted = true;
    if (s.scrolling) {
      if (!s.armed) return;
      const p = this.toDesktop(page);
      this.hover.cancel();
      void this.finallyClose(
        () => this.deps.emit("scroll-window-clicked", { x: p.x, y: p.y, ...this.sessionArgs() }),
        "Failed to send scroll window click:",
      );
      return;
    }
    this.hover.cancel();
    const start = this.toDesktop(page);
    this.dragStart = start;
    this.pressPoint = { ...page };
    this.set({ dragging: false, shownRegion: null });
    this.updateNativeDrag();
    void this.deps.emit("overlay-drag-start", { x: start.x, y: start.y }).catch((err) => this.deps.log.warn("Failed to send drag start:", err));
  }

  private onWindowMouseUp = (e: MouseEvent): void => {
    if (e.button !== 0) return;
    void this.handleRelease({ x: e.clientX, y: e.clientY });
  };

  async handleRelease(page: Point): Promise<void> {
    const s = this.state;
    if (s.editRegion || !s.ready || !this.dragStart) return;
    this.flushMove();
    const start = this.dragStart;
    const end = this.toDesktop(page);
    const rect = spanRect(start, end);
    if (exceedsDragThreshold(start, end, this.pressPoint, this.pressPoint ? page : null)) {
      await this.finishSelection(rect);
      return;
    }
    await this.resolveClick(page, end);
  }

  private async resolveClick(page: Point, end: Point): Promise<void> {
    const gen = this.generation;
    const picked = pickElement(await this.detectElementsAt(page), this.viewport());
    if (!this.live(gen)) return;
    try {
      if (picked) {
        await this.finishSelection({ x: picked.screenX, y: picked.screenY, width: picked.screenWidth, height: picked.screenHeight });
        return;
      }
      const w = await this.deps.invoke<WindowObject>("get_window_at_point", { x: end.x, y: end.y });
      if (!this.live(gen)) return;
      await this.finishSelection({ x: w.x, y: w.y, width: w.width, height: w.height });
      this.resetDrag();
    } catch (err) {
      if (!this.live(gen)) return;
      this.deps.log.error("Click snap failed to resolve a target:", err);
      await this.deps.emit("overlay-drag-end", {}).catch((e) => this.deps.log.warn("Failed to send drag end:", e));
      this.resetDrag();
    }
  }

  async finishSelection(rect: Rect): Promise<void> {
    const geometry = monitorGeometry(this.state.placement, this.viewport());
    if (!isRegionInsideMonitor(rect, geometry)) {
      if (this.submitted) return;
      this.submitted = true;
      try {
        await this.deps.emit("overlay-drag-end", {});
      } catch (err) {
        this.deps.log.warn("Failed to send drag end:", err);
      }
      this.deps
        .invoke("capture_region_to_app", {
          x: round(rect.x),
          y: round(rect.y),
          width: Math.max(1, round(rect.width)),
          height: Math.max(1, round(rect.height)),
          copyToCb: true,
        })
        .catch((err) => {
          this.deps.log.error("Cross-monitor region capture failed:", err);
          void this.closeOverlays();
        });
      return;
    }
    const region = desktopRectToOverlayRegion(rect, geometry);
    if (!region) return;
    this.dragStart = null;
    this.pressPoint = null;
    this.hover.cancel();
    this.set({ detected: [], dragging: false, shownRegion: region, editRegion: region });
    if (this.state.overCover && !this.state.background && this.deps.loadPart && !this.partLoad) this.loadEditPart(region);
  }

  private loadEditPart(region: Rect): void {
    const gen = this.generation;
    const w = this.deps.win;
    this.partLoad = this.deps.loadPart!(editorPart(region, { width: w.innerWidth, height: w.innerHeight })).then(
      (editPart) => {
        if (!this.live(gen) || this.state.background) return;
        this.set({ editPart });
        // Once the editor is drawn over its part, the window shows that part over the cover.
        this.deps.requestFrame(() =>
          this.deps.requestFrame(() => {
            if (!this.live(gen) || !this.state.overCover) return;
            this.deps.invoke("overlay_window_ready", { cover: true, ...editPart.part, ...this.sessionArgs() }).catch(() => {
              // Bookkeeping only; a session that ended meanwhile answers an error.
            });
          }),
        );
      },
      (err) => {
        if (this.live(gen)) this.deps.log.warn("Failed to get the region's pixels:", err);
      },
    );
  }

  resetDrag(): void {
    this.dragStart = null;
    this.pressPoint = null;
    this.submitted = false;
    this.pendingMove = null;
    if (this.moveFrame !== null) this.deps.cancelFrame(this.moveFrame);
    this.moveFrame = null;
    this.set({ dragging: false, shownRegion: null });
    this.updateNativeDrag();
  }

  private fromSelf(payload: unknown): boolean {
    const source = payload && typeof payload === "object" ? (payload as { source?: unknown }).source : undefined;
    return source !== undefined && source === this.deps.label;
  }

  private onDragStartEvent(payload: unknown): void {
    const p = payload as Partial<Point> | null;
    if (!p || typeof p.x !== "number" || typeof p.y !== "number" || this.fromSelf(payload)) return;
    this.dragStart = { x: p.x, y: p.y };
    this.set({ dragging: false, shownRegion: null });
  }

  private onDragMoveEvent(payload: unknown): void {
    const m = payload as Partial<DragMove> | null;
    if (!m || [m.startX, m.startY, m.currentX, m.currentY].some((v) => typeof v !== "number") || this.fromSelf(payload)) return;
    // The pressing overlay already shows its own moves; its echo would be older than the pointer.
    if (this.pressPoint) return;
    const start = { x: m.startX!, y: m.startY! };
    const current = { x: m.currentX!, y: m.currentY! };
    this.dragStart = start;
    if (Math.abs(current.x - start.x) > DRAG_DISPLAY_THRESHOLD || Math.abs(current.y - start.y) > DRAG_DISPLAY_THRESHOLD) {
      this.showDrag(this.dragRegion(start, current));
    } else {
      this.set({ dragging: false, shownRegion: null });
    }
  }

  // ---- editor, cancels, closing ----------------------------------------------------------

  onEditorRegionChange = (region: Rect): void => {
    this.set({ shownRegion: region, editRegion: region });
  };

  /** The session this page belongs to, for closes that must not end a later one. */
  private sessionArgs(): { sessionId: number } | Record<string, never> {
    const id = this.lastSessionId;
    return typeof id === "number" && Number.isSafeInteger(id) && id >= 0 ? { sessionId: id } : {};
  }

  /**
   * The user has ended the session (or, false, an ending failed and the session goes on): a
   * capture request from now until the close is the next session, not a duplicate of this one.
   */
  markEnding = (ending: boolean): void => {
    this.deps.invoke("overlay_session_ending", { ...this.sessionArgs(), ending }).catch(() => {
      // Bookkeeping only: the close that follows ends the session all the same.
    });
  };

  onEditorClose = (options?: QuickEditorCloseOptions): void => {
    const payload = { ...(options?.stayInBackground === true ? { restoreMainWindow: false } : {}), ...this.sessionArgs() };
    void this.finallyClose(() => this.deps.emit("region-cancelled", payload), "Failed to send region-cancelled:");
  };

  cancelSelection = (): Promise<void> =>
    this.finallyClose(async () => {
      await this.deps.emit("overlay-drag-end", {});
      await this.deps.emit("region-cancelled", this.sessionArgs());
    }, "Failed to send the cancel:");

  /** A refused emit (a window label without an event grant) must not leave the overlays up. */
  private async finallyClose(send: () => Promise<void>, failureText: string): Promise<void> {
    this.markEnding(true);
    try {
      await send();
    } catch (err) {
      this.deps.log.error(failureText, err);
    } finally {
      await this.closeOverlays();
    }
  }

  async closeOverlays(): Promise<void> {
    try {
      await this.deps.invoke("close_overlay_windows", this.sessionArgs());
    } catch (err) {
      this.deps.log.error("Failed to close all overlay windows:", err);
      try {
        await this.deps.closeOwnWindow();
      } catch (err2) {
        this.deps.log.error("Failed to close current overlay window:", err2);
      }
    }
  }

  private onKeyDown = (e: KeyboardEvent): void => {
    if (e.key !== "Escape") return;
    e.preventDefault();
    void this.cancelSelection();
  };

  handleContextMenu = (e: { preventDefault(): void }): void => {
    e.preventDefault();
    void this.cancelSelection();
  };
}

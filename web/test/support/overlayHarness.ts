// A small stand-in for the shell as overlay pages see it: commands answered by a table and
// broadcast events delivered to every session on the same bus, the sender included.
import { vi } from "vitest";
import { OverlaySession, type OverlayDeps } from "../../src/overlay/overlaySession";

export type Answer = (args: Record<string, unknown>) => unknown;

export class Bus {
  readonly emitted: { from: string; event: string; payload: unknown }[] = [];
  private readonly handlers = new Map<string, Set<(e: { payload: unknown }) => void>>();
  /** Emits whose event name is listed here are refused, as a window without a grant sees it. */
  refuse = new Set<string>();

  subscribe(event: string, h: (e: { payload: unknown }) => void) {
    let set = this.handlers.get(event);
    if (!set) this.handlers.set(event, (set = new Set()));
    set.add(h);
    return { dispose: () => set!.delete(h) };
  }

  async emit(from: string, event: string, payload: unknown): Promise<void> {
    if (this.refuse.has(event)) throw "event not permitted";
    this.emitted.push({ from, event, payload });
    for (const h of [...(this.handlers.get(event) ?? [])]) h({ payload });
  }

  events(name?: string) {
    return this.emitted.filter((e) => !name || e.event === name).map((e) => (name ? e.payload : e.event));
  }
}

export interface Page {
  session: OverlaySession;
  deps: OverlayDeps;
  calls: { name: string; args: Record<string, unknown> }[];
  names(): string[];
  log: { error: ReturnType<typeof vi.fn>; warn: ReturnType<typeof vi.fn> };
  frames: Map<number, () => void>;
  runFrames(): void;
  win: EventTarget & { innerWidth: number; innerHeight: number; devicePixelRatio: number };
  closeOwnWindow: ReturnType<typeof vi.fn>;
  answers: Record<string, Answer>;
}

export interface PageOptions {
  label?: string;
  answers?: Record<string, Answer>;
  viewport?: { innerWidth: number; innerHeight: number; devicePixelRatio?: number };
  decodeImage?: (url: string) => Promise<void>;
  armingHeld?: () => boolean;
}

export const placementAnswer = (width: number, height: number, screenOffsetX = 0, screenOffsetY = 0): Answer => () => ({
  width,
  height,
  screenOffsetX,
  screenOffsetY,
  x: screenOffsetX,
  y: screenOffsetY,
});

export function makePage(bus: Bus, o: PageOptions = {}): Page {
  const label = o.label ?? "overlay";
  const calls: Page["calls"] = [];
  const answers: Record<string, Answer> = {
    get_overlay_mode: () => "region",
    get_overlay_screenshot: () => ({ dataUrl: "data:image/png;base64,AAAA" }),
    get_overlay_window_info: placementAnswer(o.viewport?.innerWidth ?? 1920, o.viewport?.innerHeight ?? 1080),
    get_elements_at_point: () => [],
    close_overlay_windows: () => null,
    capture_region_to_app: () => null,
    take_overlay_input: () => [],
    arm_overlay_drag: () => null,
    overlay_drag_drawn: () => null,
    ...o.answers,
  };
  const win = Object.assign(new EventTarget(), {
    innerWidth: 1920,
    innerHeight: 1080,
    devicePixelRatio: 1,
    ...o.viewport,
  });
  const doc = new EventTarget();
  const frames = new Map<number, () => void>();
  let frameId = 0;
  const log = { error: vi.fn(), warn: vi.fn() };
  const closeOwnWindow = vi.fn(async () => undefined);
  const deps: OverlayDeps = {
    invoke: async <T,>(name: string, args: Record<string, unknown> = {}) => {
      calls.push({ name, args });
      const a = answers[name];
      if (!a) throw `no answer for ${name}`;
      return (await a(args)) as T;
    },
    emit: (event, payload) => bus.emit(label, event, payload),
    subscribe: (event, h) => bus.subscribe(event, h),
    closeOwnWindow,
    loadSlice: async () => {
      calls.push({ name: "get_overlay_screenshot", args: {} });
      const answer = (await answers.get_overlay_screenshot({})) as { dataUrl?: unknown } | null;
      const url = answer && typeof answer.dataUrl === "string" ? answer.dataUrl : null;
      if (!url) throw new Error("Overlay screenshot answer has no data URL");
      await (o.decodeImage ?? (async () => undefined))(url).catch(() => undefined);
      return url;
    },
    armingHeld: () => o.armingHeld?.() ?? false,
    controls: () => [{ x: 1868, y: 16, width: 36, height: 36 }],
    label,
    requestFrame: (cb) => {
      frames.set(++frameId, cb);
      return frameId;
    },
    cancelFrame: (id) => void frames.delete(id),
    win: win as unknown as OverlayDeps["win"],
    doc: doc as unknown as OverlayDeps["doc"],
    log: log as unknown as OverlayDeps["log"],
  };
  const session = new OverlaySession(deps);
  return {
    session,
    deps,
    calls,
    names: () => calls.map((c) => c.name),
    log,
    frames,
    runFrames: () => {
      const run = [...frames.values()];
      frames.clear();
      for (const f of run) f();
    },
    win,
    closeOwnWindow,
    answers,
  };
}

/** Lets every queued promise continuation run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}

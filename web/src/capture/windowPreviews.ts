// Loading of the window selector's list and its previews, apart from React. A generation counter
// cancels: work of an older generation never writes into the current state.
import { toImageBytes } from "../model/functions";
import { withCaptureBytes } from "../shell/bytes";

export const WINDOW_PREVIEW_WORKERS = 3;
export const MAX_WINDOW_PREVIEWS = 36;

export interface ListedWindow {
  id: number;
  title: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

export type WindowPreview =
  | { status: "loading" }
  | { status: "ready"; src: string; width: number; height: number }
  | { status: "error" };

export interface WindowSelectorState {
  windows: ListedWindow[];
  previews: Map<number, WindowPreview>;
  loading: boolean;
  previewsLoading: boolean;
  selectedId: number | null;
}

export interface WindowPreviewDeps {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  objectUrl(bytes: Uint8Array): string;
  revokeUrl(url: string): void;
  /** Takes the main window off the screen so it covers none of the windows being previewed. */
  stepAside?(): Promise<void>;
  /** Brings the main window, with the selector, to the front. */
  stepBack?(): Promise<void>;
}

export function emptySelectorState(): WindowSelectorState {
  return { windows: [], previews: new Map(), loading: false, previewsLoading: false, selectedId: null };
}

/** Windows that can be offered: not the main window, not blank. */
export function capturableWindows(list: unknown): ListedWindow[] {
  if (!Array.isArray(list)) return [];
  return (list as ListedWindow[]).filter(
    (w) => w && typeof w.title === "string" && !w.title.includes("Vorn Screenshot") && w.title.trim() !== "",
  );
}

export class WindowSelectorModel {
  state: WindowSelectorState = emptySelectorState();
  private generation = 0;
  private urls = new Set<string>();

  constructor(
    private readonly deps: WindowPreviewDeps,
    private readonly onChange: (s: WindowSelectorState) => void,
  ) {}

  private set(patch: Partial<WindowSelectorState>): void {
    this.state = { ...this.state, ...patch };
    this.onChange(this.state);
  }

  private releaseUrls(): void {
    for (const u of this.urls) this.deps.revokeUrl(u);
    this.urls.clear();
  }

  select(id: number | null): void {
    this.set({ selectedId: id });
  }

  async load(): Promise<void> {
    this.open = true;
    const gen = ++this.generation;
    this.releaseUrls();
    this.set({ previews: new Map(), selectedId: null, loading: true });
    let gathering = false;
    try {
      const list = capturableWindows(await this.deps.invoke("get_windows"));
      if (gen !== this.generation) return;
      this.set({ windows: list });
      gathering = true;
      void this.gather(list, gen);
    } catch (err) {
      console.error("Failed to load windows:", err);
      if (gen === this.generation) this.set({ windows: [] });
    } finally {
      if (gen === this.generation) this.set({ loading: false });
      if (!gathering && gen === this.generation) this.stepBack();
    }
  }

  private stepBack(): void {
    this.deps.stepBack?.().catch((err) => console.warn("Failed to bring the window selector forward:", err));
  }

  // Our own window off the screen while the previews are taken, or they show it over the windows.
  private async gather(list: ListedWindow[], gen: number): Promise<void> {
    if (list.length > 0) await this.deps.stepAside?.().catch((err) => console.warn("Failed to move the main window aside for previews:", err));
    try {
      if (gen === this.generation) await this.loadPreviews(list, gen);
    } finally {
      if (gen === this.generation) this.stepBack();
      else if (!this.open) this.forgetPictures();
    }
  }

  private open = false;

  // The native side keeps whole pictures for the previews of this session only.
  private forgetPictures(): void {
    this.deps.invoke("forget_window_pictures").catch((err) => console.warn("Failed to release window pictures:", err));
  }

  private async capturePreview(id: number): Promise<WindowPreview & { status: "ready" }> {
    const result = (await withCaptureBytes(await this.deps.invoke("capture_window", { windowId: id, preview: true }))) as {
      data?: unknown;
      width?: number;
      height?: number;
    } | null;
    if (!result || result.data === undefined || result.data === null) throw new Error("Preview capture did not return image data");
    const bytes = toImageBytes(result.data);
    if (!bytes || bytes.length === 0) throw new Error("Preview capture returned invalid image data");
    const src = this.deps.objectUrl(bytes);
    this.urls.add(src);
    return { status: "ready", src, width: result.width ?? 0, height: result.height ?? 0 };
  }

  private async loadPreviews(list: ListedWindow[], gen: number): Promise<void> {
    const targets = list.slice(0, MAX_WINDOW_PREVIEWS);
    if (targets.length === 0) return;
    const previews = new Map<number, WindowPreview>();
    for (const w of targets) previews.set(w.id, { status: "loading" });
    this.set({ previewsLoading: true, previews });
    let cursor = 0;
    const worker = async () => {
      while (cursor < targets.length && gen === this.generation) {
        const w = targets[cursor];
        cursor += 1;
        let preview: WindowPreview;
        try {
          preview = await this.capturePreview(w.id);
        } catch (err) {
          console.warn(`Failed to capture preview for window ${w.id}:`, err);
          if (gen !== this.generation) return;
          preview = { status: "error" };
        }
        if (gen !== this.generation) {
          if (preview.status === "ready") {
            this.deps.revokeUrl(preview.src);
            this.urls.delete(preview.src);
          }
          return;
        }
        const next = new Map(this.state.previews);
        next.set(w.id, preview);
        this.set({ previews: next });
      }
    };
    await Promise.all(Array.from({ length: Math.min(WINDOW_PREVIEW_WORKERS, targets.length) }, worker));
    if (gen === this.generation) this.set({ previewsLoading: false });
  }

  /** The selector closed: running workers stop at their next step; the session's pictures go. */
  close(): void {
    this.generation += 1;
    this.releaseUrls();
    this.set({ windows: [], previews: new Map(), loading: false, previewsLoading: false, selectedId: null });
    if (this.open) this.forgetPictures();
    this.open = false;
  }

  dispose(): void {
    this.generation += 1;
    this.releaseUrls();
    if (this.open) this.forgetPictures();
    this.open = false;
  }
}

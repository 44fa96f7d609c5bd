// The main window's document state without React: screenshots, the active one, its
// annotations with undo history, tool and style choices, and the library persistence.
import type { Annotation, EditorTool, LineStyle } from "../model/annotation";
import { cloneAnnotations } from "../model/functions";
import { capturePlatformProfile, type CapturePlatformProfile } from "./platformProfile";
import * as library from "../library/screenshotLibrary";
import { convertFileSrc } from "../shell/invoke";
import type { MovedScreenshot, SavedThumbnail } from "../library/screenshotLibrary";
import type { NewScreenshot, Screenshot } from "../model/screenshot";

/** Quiet time before the library is written after a change of the screenshot list. */
export const LIBRARY_SYNC_DELAY_MS = 120;
// A new screenshot is written at once when no save waits; the changes after it wait out the quiet
// time, as a burst of them is one save.
/** Pause before a save that finishes what the last one left (thumbnails to shrink). */
export const LIBRARY_FOLLOW_UP_DELAY_MS = 1000;

export interface AppState {
  activeTool: EditorTool;
  strokeColor: string;
  strokeWidth: number;
  fillColor: string;
  fontSize: number;
  lineStyle: LineStyle;
  /** Any text is kept unchanged. */
  captureMode: string;
  /** Number of the next step annotation. */
  stepCounter: number;
  /** Handle of the editor's Konva stage. */
  stageRef: unknown;
  /** Newest first. */
  screenshots: Screenshot[];
  activeScreenshot: Screenshot | null;
  annotations: Annotation[];
  /** Snapshots of `annotations`; `step` indexes the current one. */
  history: Annotation[][];
  step: number;
}

/** The library file layer and the timing profile, replaceable in tests. */
export interface StoreDeps {
  loadScreenshotLibrary: () => Promise<Screenshot[]>;
  persistScreenshotLibrary: (list: readonly Screenshot[]) => Promise<MovedScreenshot[]>;
  /** Writes the images not yet in the library, without the manifest (while a save runs). */
  saveNewImages?: (list: readonly Screenshot[]) => Promise<MovedScreenshot[]>;
  /** The thumbnails the last save wrote as files. */
  takeSavedThumbnails?: () => SavedThumbnail[];
  /** True when the last save left work for a later one. */
  libraryWantsAnotherSave?: () => boolean;
  deleteLibraryImage: (id: string) => Promise<void>;
  revokeScreenshotUrls: (s: Screenshot | null | undefined) => void;
  /** The URL a record kept in the library names its file by. */
  fileUrl?: (path: string) => string;
  profile: CapturePlatformProfile;
  newId?: () => string;
}

const defaultNewId = () => crypto.randomUUID();

export const defaultStoreDeps: StoreDeps = {
  loadScreenshotLibrary: library.loadScreenshotLibrary,
  persistScreenshotLibrary: library.persistScreenshotLibrary,
  saveNewImages: (list) => library.saveNewImages(list),
  libraryWantsAnotherSave: () => library.libraryWantsAnotherSave(),
  takeSavedThumbnails: () => library.takeSavedThumbnails(),
  deleteLibraryImage: library.deleteLibraryImage,
  revokeScreenshotUrls: library.revokeScreenshotUrls,
  fileUrl: convertFileSrc,
  profile: capturePlatformProfile,
};

export function initialAppState(): AppState {
  return {
    activeTool: "arrow",
    strokeColor: "#ef4444",
    strokeWidth: 3,
    fillColor: "transparent",
    fontSize: 20,
    lineStyle: "solid",
    captureMode: "region",
    stepCounter: 1,
    stageRef: null,
    screenshots: [],
    activeScreenshot: null,
    annotations: [],
    history: [[]],
    step: 0,
  };
}

/** 1 + the highest step number among the step annotations; 1 when there is none. */
export function nextStepNumber(list: readonly Annotation[]): number {
  let max = 0;
  for (const a of list) {
    if (a.type === "step" && a.stepNumber && a.stepNumber > max) max = a.stepNumber;
  }
  return max + 1;
}

function withAnnotations(s: Screenshot | NewScreenshot): Screenshot {
  return { ...s, annotations: s.annotations ?? [] };
}

/** A fresh history for a newly active screenshot (or none). */
function activate(s: AppState): AppState {
  const active = s.activeScreenshot;
  const list = active ? active.annotations ?? [] : [];
  return {
    ...s,
    annotations: active ? list : [],
    history: [[...list]],
    step: 0,
    stepCounter: nextStepNumber(list),
  };
}

/** Copies the annotation list into the active record and its list entry. */
function writeBack(s: AppState): AppState {
  const active = s.activeScreenshot;
  if (!active) return s;
  // One copy for both: records are never changed in place.
  const annotations = cloneAnnotations(s.annotations) ?? [];
  return {
    ...s,
    screenshots: s.screenshots.map((e) => (e.id === active.id ? { ...e, annotations } : e)),
    activeScreenshot: { ...active, annotations },
  };
}

/** Cuts the redo tail and appends the list as the new current snapshot. */
function record(s: AppState, annotations: Annotation[]): AppState {
  const history = [...s.history.slice(0, s.step + 1), [...annotations]];
  return { ...s, annotations, history, step: history.length - 1 };
}

export class AppStore {
  private state: AppState = initialAppState();
  private listeners = new Set<() => void>();
  private libraryReady = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private persisting = false;
  private rerun = false;
  private disposed = false;
  private started = false;
  private adding = false;
  // Ids whose images a write started while a save runs is putting in the library.
  private imagesUnderWay = new Set<string>();
  // Library file of each record whose image this run of the program has put there.
  private inLibrary = new Map<string, string>();
  // The data: URL whose picture each record's thumbnail file holds.
  private thumbInLibrary = new Map<string, string>();

  constructor(private readonly deps: StoreDeps = defaultStoreDeps) {}

  getState = (): AppState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  get canUndo(): boolean {
    return this.state.step > 0;
  }

  get canRedo(): boolean {
    return this.state.step < this.state.history.length - 1;
  }

  get isLibraryReady(): boolean {
    return this.libraryReady;
  }

  private update(fn: (s: AppState) => AppState): void {
    const prev = this.state;
    let next = fn(prev);
    if (next === prev) return;
    if (next.activeScreenshot?.id !== prev.activeScreenshot?.id) next = activate(next);
    if (next.annotations !== prev.annotations) next = writeBack(next);
    if (next.screenshots !== prev.screenshots || next.activeScreenshot?.id !== prev.activeScreenshot?.id) {
      next = this.releaseHiddenImages(next);
    }
    this.state = next;
    const listChanged = next.screenshots !== prev.screenshots;
    // A new record's save starts before the page draws it, so its entry is not held up by the drawing.
    if (listChanged && this.adding) this.schedulePersist(true);
    for (const l of [...this.listeners]) l();
    if (listChanged && !this.adding) this.schedulePersist();
  }

  // Tool and style choices.
  setActiveTool = (activeTool: EditorTool) => this.update((s) => ({ ...s, activeTool }));
  setStrokeColor = (strokeColor: string) => this.update((s) => ({ ...s, strokeColor }));
  setStrokeWidth = (strokeWidth: number) => this.update((s) => ({ ...s, strokeWidth }));
  setFontSize = (fontSize: number) => this.update((s) => ({ ...s, fontSize }));
  setLineStyle = (lineStyle: LineStyle) => this.update((s) => ({ ...s, lineStyle }));
  setCaptureMode = (captureMode: string) => this.update((s) => ({ ...s, captureMode }));
  incrementStepCounter = () => this.update((s) => ({ ...s, stepCounter: s.stepCounter + 1 }));
  setStageRef = (stageRef: unknown) => this.update((s) => ({ ...s, stageRef }));

  // Screenshots.
  setActiveScreenshot = (screenshot: Screenshot | null | undefined) =>
    this.update((s) => ({ ...s, activeScreenshot: screenshot ? withAnnotations(screenshot) : null }));

  /**
   * Puts the record first and makes it active. An id the list already holds names another
   * capture: the record comes in under a new id, never as a second record of that one.
   */
  addScreenshot = (screenshot: NewScreenshot) => {
    this.adding = true;
    try {
      this.addRecord(screenshot);
    } finally {
      this.adding = false;
    }
  };

  private addRecord = (screenshot: NewScreenshot) =>
    this.update((s) => {
      let copy = withAnnotations(screenshot);
      if (s.screenshots.some((e) => e.id === copy.id)) {
        console.warn("A new screenshot named an id already in the library; it gets its own:", copy.id);
        copy = { ...copy, id: (this.deps.newId ?? defaultNewId)() };
      }
      return { ...s, screenshots: [copy, ...s.screenshots], activeScreenshot: copy };
    });

  updateScreenshotThumbnail = (id: string, thumbnailDataUrl: string) =>
    this.update((s) => ({
      ...s,
      screenshots: s.screenshots.map((e) => (e.id === id ? { ...e, thumbnailDataUrl } : e)),
      activeScreenshot:
        s.activeScreenshot?.id === id ? { ...s.activeScreenshot, thumbnailDataUrl } : s.activeScreenshot,
    }));

  deleteScreenshot = (id: string) => {
    const removed = this.state.screenshots.filter((e) => e.id === id);
    this.update((s) => {
      const screenshots = s.screenshots.filter((e) => e.id !== id);
      const activeScreenshot = s.activeScreenshot?.id === id ? screenshots[0] ?? null : s.activeScreenshot;
      return { ...s, screenshots, activeScreenshot };
    });
    for (const r of removed) {
      this.deps.revokeScreenshotUrls(r);
      this.deps.deleteLibraryImage(r.id).catch((err) => {
        console.error("Failed to remove persisted screenshot asset:", err);
      });
    }
  };

  // Annotation edits; each records a snapshot.
  addAnnotation = (annotation: Annotation) =>
    this.update((s) => record(s, [...s.annotations, annotation]));

  updateAnnotation = (id: string, changes: Partial<Annotation>) =>
    this.update((s) => record(s, s.annotations.map((a) => (a.id === id ? { ...a, ...changes } : a))));

  deleteAnnotation = (id: string) =>
    this.update((s) => record(s, s.annotations.filter((a) => a.id !== id)));

  undo = () =>
    this.update((s) => (s.step > 0 ? { ...s, step: s.step - 1, annotations: s.history[s.step - 1] } : s));

  redo = () =>
    this.update((s) =>
      s.step < s.history.length - 1 ? { ...s, step: s.step + 1, annotations: s.history[s.step + 1] } : s,
    );

  // Library restore and persistence.

  /** Restores the library once; persistence starts when it has finished. */
  start(): Promise<void> {
    if (this.started) return Promise.resolve();
    this.started = true;
    return this.deps.loadScreenshotLibrary().then(
      (loaded) => {
        if (this.disposed) return;
        this.update((s) => {
          const present = new Set(s.screenshots.map((e) => e.id));
          const fresh = (loaded ?? []).filter((e) => !present.has(e.id)).map(withAnnotations);
          const screenshots = s.screenshots.length === 0 ? fresh : [...s.screenshots, ...fresh];
          const activeScreenshot = s.activeScreenshot ?? fresh[0] ?? null;
          return { ...s, screenshots, activeScreenshot };
        });
        this.markReady();
      },
      (err) => {
        if (this.disposed) return;
        console.error("Failed to restore screenshot library:", err);
        this.markReady();
      },
    );
  }

  private markReady(): void {
    this.libraryReady = true;
    this.schedulePersist();
  }

  private schedulePersist(added = false): void {
    if (!this.libraryReady || this.disposed) return;
    const first = this.state.screenshots[0] ?? null;
    if (added && this.timer === null && this.deps.profile.getLibrarySyncDelayMs(first, 0) === 0) {
      void this.persist();
      return;
    }
    if (this.timer !== null) clearTimeout(this.timer);
    const delay = this.deps.profile.getLibrarySyncDelayMs(first, LIBRARY_SYNC_DELAY_MS);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.persist();
    }, delay);
  }

  /** One run at a time; requests during a run collapse into one rerun. */
  private async persist(): Promise<void> {
    if (this.disposed) return;
    if (this.persisting) {
      this.rerun = true;
      this.saveNewImagesNow();
      return;
    }
    this.persisting = true;
    try {
      const moved = await this.deps.persistScreenshotLibrary(this.state.screenshots);
      if (!this.disposed) {
        this.applyMoved(moved ?? []);
        this.applySavedThumbnails(this.deps.takeSavedThumbnails?.() ?? []);
      }
    } catch (err) {
      console.error("Failed to persist screenshot library:", err);
    } finally {
      this.persisting = false;
      if (this.rerun && !this.disposed) {
        this.rerun = false;
        void this.persist();
      } else if (!this.disposed && this.timer === null && this.deps.libraryWantsAnotherSave?.()) {
        this.timer = setTimeout(() => {
          this.timer = null;
          void this.persist();
        }, LIBRARY_FOLLOW_UP_DELAY_MS);
      }
    }
  }

  /**
   * A record that is not on screen gives up what the library holds for it: its object URL once
   * its image is there and its card has a thumbnail (the editor reads the file), and its
   * thumbnail's data: URL once that is a file (the card reads the file).
   */
  private releaseHiddenImages(s: AppState): AppState {
    const activeId = s.activeScreenshot?.id;
    let changed = false;
    const screenshots = s.screenshots.map((e) => {
      if (e.id === activeId) return e;
      let out = e;
      const thumb = e.thumbnailDataUrl;
      const hasCard = e.thumbnailFile !== undefined || (thumb !== undefined && !thumb.startsWith("blob:"));
      if (e.dataUrl.startsWith("blob:") && e.originalFilePath && this.inLibrary.get(e.id) === e.originalFilePath && hasCard) {
        this.deps.revokeScreenshotUrls({ ...e, thumbnailDataUrl: undefined });
        out = { ...out, dataUrl: (this.deps.fileUrl ?? convertFileSrc)(e.originalFilePath) };
      }
      if (thumb !== undefined && e.thumbnailFile !== undefined && this.thumbInLibrary.get(e.id) === thumb) {
        const { thumbnailDataUrl: _dropped, ...rest } = out;
        out = rest;
        // Holding the text here would keep every picture the record let go of.
        this.thumbInLibrary.delete(e.id);
      }
      if (out !== e) changed = true;
      return out;
    });
    return changed ? { ...s, screenshots } : s;
  }

  private applySavedThumbnails(saved: readonly SavedThumbnail[]): void {
    if (saved.length === 0) return;
    const byId = new Map(saved.map((t) => [t.id, t]));
    for (const t of saved) this.thumbInLibrary.set(t.id, t.from);
    const place = (e: Screenshot): Screenshot => {
      const t = byId.get(e.id);
      if (!t || e.thumbnailDataUrl !== t.from || e.thumbnailFile === t.thumbnailFile) return e;
      return { ...e, thumbnailFile: t.thumbnailFile };
    };
    this.update((s) => {
      const screenshots = s.screenshots.map(place);
      const activeScreenshot = s.activeScreenshot ? place(s.activeScreenshot) : null;
      const same = screenshots.every((e, i) => e === s.screenshots[i]) && activeScreenshot === s.activeScreenshot;
      return this.releaseHiddenImages(same ? s : { ...s, screenshots, activeScreenshot });
    });
  }

  private applyMoved(moved: readonly MovedScreenshot[]): void {
    if (moved.length === 0) return;
    const paths = new Map(moved.map((m) => [m.id, m.originalFilePath]));
    for (const m of moved) this.inLibrary.set(m.id, m.originalFilePath);
    // Once the image is in the library its bytes are read from there; memory keeps no copy.
    const relocate = (e: Screenshot): Screenshot => {
      const path = paths.get(e.id);
      if (path === undefined || (e.originalFilePath === path && e.originalBytes === undefined)) return e;
      const { originalBytes: _dropped, ...rest } = e;
      return { ...rest, originalFilePath: path };
    };
    this.update((s) => {
      let changed = false;
      const screenshots = s.screenshots.map((e) => {
        const r = relocate(e);
        if (r !== e) changed = true;
        return r;
      });
      const activeScreenshot = s.activeScreenshot ? relocate(s.activeScreenshot) : null;
      if (!changed && activeScreenshot === s.activeScreenshot) return s;
      return { ...s, screenshots: changed ? screenshots : s.screenshots, activeScreenshot };
    });
  }

  /** Writes the library at once (page hidden or unloading). */
  flush(): void {
    if (!this.libraryReady || this.disposed) return;
    if (this.timer !== null) {
      clearTimeout(this.timer);
      this.timer = null;
    }
    void this.persist();
  }

  // While a save runs, new captures do not wait for it: their images go to disk at once, whatever
  // the library's size, and the manifest follows in the rerun.
  private saveNewImagesNow(): void {
    if (!this.deps.saveNewImages) return;
    const list = this.state.screenshots;
    const needed = list.filter((e) => (e.originalBytes !== undefined || !this.inLibrary.has(e.id)) && !this.imagesUnderWay.has(e.id));
    if (needed.length === 0) return;
    for (const e of needed) this.imagesUnderWay.add(e.id);
    this.deps
      .saveNewImages(list)
      .then((moved) => {
        if (!this.disposed) this.applyMoved(moved ?? []);
      })
      .catch((err) => console.error("Failed to persist screenshot library:", err))
      .finally(() => {
        for (const e of needed) this.imagesUnderWay.delete(e.id);
      });
  }

  /** Flushes when the page is hidden or unloads; returns the detacher. */
  attach(win: Window = window, doc: Document = document): () => void {
    const flush = () => this.flush();
    const onVisibility = () => {
      if (doc.visibilityState === "hidden") this.flush();
    };
    win.addEventListener("pagehide", flush);
    win.addEventListener("beforeunload", flush);
    doc.addEventListener("visibilitychange", onVisibility);
    return () => {
      win.removeEventListener("pagehide", flush);
      win.removeEventListener("beforeunload", flush);
      doc.removeEventListener("visibilitychange", onVisibility);
    };
  }

  /** Teardown: stops persistence and releases the records' object URLs. */
  dispose(): void {
    this.disposed = true;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.persisting = false;
    this.rerun = false;
    for (const s of this.state.screenshots) this.deps.revokeScreenshotUrls(s);
  }
}

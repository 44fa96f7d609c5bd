// The screenshot library on disk: one PNG per screenshot and a manifest of the other fields,
// under the application's local-data folder. The file work goes through `LibraryIo`, so tests
// can run it over an in-memory file system. Its parts: the load (with the adoption of images no
// entry lists), the images, the thumbnails, the save and the claims of capture files.
import type { Screenshot } from "../model/screenshot";
import { revokeObjectUrl } from "../shell/objectUrls";
import { createLibraryClaims } from "./libraryClaims";
import type { MovedScreenshot, SavedThumbnail } from "./libraryFiles";
import { createLibraryImages } from "./libraryImages";
import { shellLibraryIo, type LibraryIo } from "./libraryIo";
import { createLibraryLoad } from "./libraryLoad";
import { createLibrarySave } from "./librarySave";
import { createLibraryState } from "./libraryState";
import { createLibraryThumbnails } from "./libraryThumbnails";

export {
  LIBRARY_DIR,
  LIBRARY_IMAGES_DIR,
  LIBRARY_MANIFEST_PATH,
  LIBRARY_THUMBNAILS_DIR,
  manifestEntryOf,
  manifestText,
  pngSize,
  type LibraryManifest,
  type LibraryManifestEntry,
  type MovedScreenshot,
  type SavedThumbnail,
} from "./libraryFiles";
export { CARD_THUMBNAIL_WIDTH, shellLibraryIo, type LibraryIo } from "./libraryIo";
export { COMPACT_THUMBNAIL_CHARS } from "./libraryThumbnails";
export { COMPACT_BUDGET_MS } from "./librarySave";
export { CLAIM_WAIT_MS } from "./libraryClaims";

export interface ScreenshotLibrary {
  loadScreenshotLibrary(): Promise<Screenshot[]>;
  persistScreenshotLibrary(screenshots: readonly Screenshot[]): Promise<MovedScreenshot[]>;
  /** The thumbnails the last save wrote as files, each answered once. */
  takeSavedThumbnails(): SavedThumbnail[];
  /** Writes the images that are not in the library yet, and no manifest: a quit's first step. */
  saveNewImages(screenshots: readonly Screenshot[]): Promise<MovedScreenshot[]>;
  /** True when the last save left thumbnails to make card-sized. */
  wantsAnotherSave(): boolean;
  readScreenshotBytes(screenshot: Screenshot): Promise<Uint8Array>;
  deleteLibraryImage(id: string): Promise<void>;
  /**
   * The library file a capture result names, granted once when it is exactly the file the native
   * writer makes for a new id; null for a path elsewhere or an id the library already knows.
   */
  claimLibraryFile(id: unknown, path: unknown): Promise<{ id: string; path: string } | null>;
}

export function createScreenshotLibrary(io: LibraryIo): ScreenshotLibrary {
  const state = createLibraryState(io);
  const thumbnails = createLibraryThumbnails(state);
  const images = createLibraryImages(state, thumbnails);
  const save = createLibrarySave(state, images, thumbnails);
  return {
    loadScreenshotLibrary: createLibraryLoad(state, images, thumbnails),
    persistScreenshotLibrary: save.persistScreenshotLibrary,
    saveNewImages: images.saveNew,
    wantsAnotherSave: save.wantsAnotherSave,
    takeSavedThumbnails: thumbnails.takeSaved,
    readScreenshotBytes: images.readScreenshotBytes,
    deleteLibraryImage: images.delete,
    claimLibraryFile: createLibraryClaims(state),
  };
}

const defaultLibrary = createScreenshotLibrary(shellLibraryIo);

export const loadScreenshotLibrary = (): Promise<Screenshot[]> => defaultLibrary.loadScreenshotLibrary();
// The saves under way, so a quit can wait for the library to be on disk.
const running = new Set<Promise<unknown>>();

function track<T>(run: Promise<T>): Promise<T> {
  running.add(run);
  const clear = () => running.delete(run);
  run.then(clear, clear);
  return run;
}

export const persistScreenshotLibrary = (list: readonly Screenshot[]): Promise<MovedScreenshot[]> =>
  track(defaultLibrary.persistScreenshotLibrary(list));

export const saveNewImages = (list: readonly Screenshot[]): Promise<MovedScreenshot[]> =>
  track(defaultLibrary.saveNewImages(list));

export const libraryWantsAnotherSave = (): boolean => defaultLibrary.wantsAnotherSave();
export const takeSavedThumbnails = (): SavedThumbnail[] => defaultLibrary.takeSavedThumbnails();

/** Resolves once no save is running, also across a rerun that starts right after one ends. */
export async function waitForLibraryIdle(): Promise<void> {
  for (;;) {
    while (running.size > 0) await Promise.allSettled([...running]);
    await new Promise((r) => setTimeout(r, 0));
    if (running.size === 0) return;
  }
}
export const readScreenshotBytes = (s: Screenshot): Promise<Uint8Array> => defaultLibrary.readScreenshotBytes(s);
export const deleteLibraryImage = (id: string): Promise<void> => defaultLibrary.deleteLibraryImage(id);
export const claimLibraryFile = (id: unknown, path: unknown) => defaultLibrary.claimLibraryFile(id, path);

/** Releases a record's blob: URLs. */
export function revokeScreenshotUrls(screenshot: Screenshot | null | undefined): void {
  if (!screenshot) return;
  for (const url of [screenshot.dataUrl, screenshot.thumbnailDataUrl]) {
    if (typeof url === "string" && url.startsWith("blob:")) revokeObjectUrl(url);
  }
}

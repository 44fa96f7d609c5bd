// The library's save: every image on disk first, then the manifest, written only when its text
// changed, and the thumbnail files it no longer names removed after it.
import type { Screenshot } from "../model/screenshot";
import {
  LIBRARY_IMAGES_DIR,
  LIBRARY_MANIFEST_PATH,
  PLAIN_ID,
  entryText,
  imageRel,
  joinAbs,
  manifestEntryOf,
  manifestText,
  thumbnailRel,
  type MovedScreenshot,
} from "./libraryFiles";
import type { LibraryImages } from "./libraryImages";
import type { LibraryState } from "./libraryState";
import type { LibraryThumbnails } from "./libraryThumbnails";

/** Time one save may spend making loaded thumbnails card-sized; the rest waits for a later save. */
export const COMPACT_BUDGET_MS = 1500;

export function createLibrarySave(state: LibraryState, images: LibraryImages, thumbnails: LibraryThumbnails) {
  const { io, deleted, known, onDisk, written } = state;
  // Serialised entries by record: records are never changed in place, so one that is still in
  // the list serialises the same.
  let entryCache = new WeakMap<Screenshot, string>();
  // Records answered as now in the library, so each is answered once.
  const answered = new Set<string>();
  let unfinished = false;

  /**
   * The manifest of a list whose images are all known in place and whose new entries have no
   * thumbnail to write, made without a call to the shell; null when a record needs more.
   */
  function quickManifest(screenshots: readonly Screenshot[], base: string): string | null {
    const texts: string[] = [];
    for (const s of screenshots) {
      if (deleted.has(s.id) || !PLAIN_ID.test(s.id)) continue;
      if (!onDisk.has(s.id) || (s.originalFilePath !== joinAbs(base, imageRel(s.id)) && !written.has(s.id))) return null;
      let text = entryCache.get(s);
      if (text === undefined) {
        const t = s.thumbnailDataUrl;
        if (typeof t === "string" && t.startsWith("data:")) return null;
        text = entryText(manifestEntryOf(s, t, thumbnails.ownName(s, base)));
        entryCache.set(s, text);
      }
      texts.push(text);
    }
    return manifestText(texts);
  }

  async function persistScreenshotLibrary(screenshots: readonly Screenshot[]): Promise<MovedScreenshot[]> {
    // Every answer from the shell waits for the page's thread, which drawing a new capture keeps
    // busy: when the manifest needs no other file, it is sent before this function first waits, and
    // the work below finds it written. The folder is read after it.
    const quick = state.imagesDirMade && state.baseKnown !== null ? quickManifest(screenshots, state.baseKnown) : null;
    const early =
      quick !== null && quick !== state.manifestOnDisk
        ? io.writeFile(LIBRARY_MANIFEST_PATH, new TextEncoder().encode(quick)).then(
            () => void (state.manifestOnDisk = quick),
            (err) => console.warn("Writing the screenshot library manifest again:", err),
          )
        : null;
    if (!state.imagesDirMade) await io.mkdirAll(LIBRARY_IMAGES_DIR);
    state.imagesDirMade = true;
    const base = await io.baseDir();
    state.baseKnown = base;
    const trusted = screenshots.every((s) => deleted.has(s.id) || onDisk.has(s.id));
    const names = trusted ? null : await images.list();
    const moved: MovedScreenshot[] = [];
    const kept: Screenshot[] = [];
    // Images first: a quit that cuts the save short still finds every capture on disk.
    for (const s of screenshots) {
      if (deleted.has(s.id)) continue;
      if (!PLAIN_ID.test(s.id)) {
        console.warn("Not saving a screenshot with an unusable id:", s.id);
        continue;
      }
      const placed = await images.place(s, base, names);
      if (placed === "lost" || deleted.has(s.id)) continue;
      const target = joinAbs(base, imageRel(s.id));
      if (placed === "written" && s.originalFilePath !== target) moved.push({ id: s.id, originalFilePath: target });
      // A new capture whose file the program wrote in place: in the library now, like a written one,
      // so the store may let its in-memory copy go.
      else if (placed === "kept" && s.dataUrl.startsWith("blob:") && !answered.has(s.id)) moved.push({ id: s.id, originalFilePath: target });
      answered.add(s.id);
      known.add(s.id);
      kept.push(s);
    }

    const nextCache = new WeakMap<Screenshot, string>();
    const carried = thumbnails.carryOver();
    const texts: string[] = [];
    const deadline = io.now() + COMPACT_BUDGET_MS;
    unfinished = false;
    const stale: string[] = [];
    for (const s of kept) {
      if (deleted.has(s.id)) continue;
      let text = entryCache.get(s);
      if (text === undefined) {
        const thumbnail = await thumbnails.compactFor(s, deadline);
        // Over budget: this save keeps the thumbnail inline as it is, a later one makes it small.
        const file = thumbnail === null ? undefined : await thumbnails.fileFor(s, thumbnail, base, stale);
        text = entryText(manifestEntryOf(s, thumbnail === null ? s.thumbnailDataUrl : thumbnail, file));
        if (thumbnail === null) unfinished = true;
        else nextCache.set(s, text);
      } else nextCache.set(s, text);
      carried.keep(s);
      texts.push(text);
    }
    entryCache = nextCache;
    carried.finish();
    const text = manifestText(texts);
    if (early) await early;
    if (text !== state.manifestOnDisk) {
      await io.writeFile(LIBRARY_MANIFEST_PATH, new TextEncoder().encode(text));
      state.manifestOnDisk = text;
    }
    // Only once the manifest names the new ones.
    for (const name of stale) await io.remove(thumbnailRel(name)).catch(() => undefined);
    if (trusted) {
      // An image gone from the folder since it was seen: the next save drops its entry.
      const now = await images.list();
      const gone = now ? kept.filter((s) => !now.has(`${s.id}.png`)) : [];
      for (const s of gone) onDisk.delete(s.id);
      if (gone.length > 0) unfinished = true;
    }
    return moved.filter((m) => !deleted.has(m.id));
  }

  return { persistScreenshotLibrary, wantsAnotherSave: () => unfinished };
}

// The library's load: the manifest's entries whose images are there, then the images it does not
// list adopted as recovered, with what cannot be trusted set aside.
import type { Screenshot } from "../model/screenshot";
import type { Annotation } from "../model/annotation";
import type { DirEntry } from "../shell/fs";
import { convertFileSrc } from "../shell/invoke";
import {
  IMAGE_PATH,
  LIBRARY_DIR,
  LIBRARY_IMAGES_DIR,
  LIBRARY_MANIFEST_PATH,
  PLAIN_ID,
  THUMBNAIL_NAME,
  imageRel,
  joinAbs,
  parseManifest,
  pngSize,
  thumbnailRel,
} from "./libraryFiles";
import type { LibraryImages } from "./libraryImages";
import type { LibraryState } from "./libraryState";
import type { LibraryThumbnails } from "./libraryThumbnails";

/** Images this much older than the page's start may be adopted; newer ones belong to this run. */
const ADOPT_MARGIN_MS = 1000;

const finiteOr = (v: unknown, d: number) => (typeof v === "number" && Number.isFinite(v) ? v : d);

export function createLibraryLoad(state: LibraryState, images: LibraryImages, thumbnails: LibraryThumbnails) {
  const { io, known, onDisk } = state;
  // Images written since this page started are captures of this run, whose hand-off names them;
  // adopting one as recovered would give its capture a second record. Every image older than this
  // process is from a run before it (one cut short a moment ago too), so none of those is left out.
  const startedAt = Math.max(io.now() - ADOPT_MARGIN_MS, io.processStartedAt?.() ?? -Infinity);

  /** Records for the images no entry lists: "Recovered " + stem, newest first. */
  async function adoptImages(base: string, names: Iterable<string>, listed: Set<string>): Promise<Screenshot[]> {
    const out: Screenshot[] = [];
    for (const name of names) {
      if (!name.toLowerCase().endsWith(".png") || listed.has(name)) continue;
      const id = name.slice(0, -4);
      if (listed.has(`${id}.png`)) continue;
      if (!PLAIN_ID.test(id)) {
        console.warn("Skipping library image with an unusable name:", name);
        continue;
      }
      const rel = `${LIBRARY_IMAGES_DIR}/${name}`;
      const path = joinAbs(base, rel);
      try {
        const mtime = await io.mtime(rel);
        if (mtime !== null && mtime >= startedAt) continue;
        const bytes = await io.readFile(rel);
        const { width, height } = pngSize(bytes) ?? (await io.decodeSize(bytes));
        out.push({
          id,
          name: `Recovered ${id}`,
          dataUrl: convertFileSrc(path),
          timestamp: mtime ?? io.now(),
          width,
          height,
          annotations: [],
          originalFilePath: path,
        });
        listed.add(name);
      } catch (err) {
        // One bad file must not cost the others.
        console.warn(`Skipping library image ${name}:`, err);
      }
    }
    out.sort((a, b) => b.timestamp - a.timestamp);
    return out;
  }

  // Keeps a manifest that could not be used whole beside the library, so the next save cannot
  // take what it held.
  async function setAside(bytes: Uint8Array): Promise<void> {
    const aside = `${LIBRARY_DIR}/manifest.corrupt-${io.now()}.json`;
    try {
      await io.writeFile(aside, bytes);
      await io.remove(LIBRARY_MANIFEST_PATH);
      console.warn("Kept the unreadable screenshot library manifest as", aside);
    } catch (err) {
      console.error("Failed to set aside the screenshot library manifest:", err);
    }
  }

  function recordOf(e: Record<string, unknown>, base: string): { s: Screenshot; file: string } {
    const id = e.id as string;
    // An unsafe path is not followed; the entry keeps its own image.
    const own = typeof e.imageRelativePath === "string" && IMAGE_PATH.test(e.imageRelativePath);
    const rel = own ? (e.imageRelativePath as string) : imageRel(id);
    const path = joinAbs(base, rel);
    const s: Screenshot = {
      id,
      name: typeof e.name === "string" ? e.name : id,
      dataUrl: convertFileSrc(path),
      timestamp: finiteOr(e.timestamp, 0),
      width: finiteOr(e.width, 0),
      height: finiteOr(e.height, 0),
      annotations: Array.isArray(e.annotations) ? (e.annotations as Annotation[]) : [],
      originalFilePath: path,
    };
    const thumb = e.thumbnailFile;
    if (typeof thumb === "string" && THUMBNAIL_NAME.test(thumb) && thumb.startsWith(`${id}.`)) {
      s.thumbnailFile = joinAbs(base, thumbnailRel(thumb));
      thumbnails.adopt(id, thumb);
    } else if (typeof e.thumbnailDataUrl === "string") s.thumbnailDataUrl = e.thumbnailDataUrl;
    if (typeof e.captureMode === "string") s.captureMode = e.captureMode;
    if (typeof e.capturePlatform === "string") s.capturePlatform = e.capturePlatform;
    return { s, file: rel.slice(LIBRARY_IMAGES_DIR.length + 1) };
  }

  /**
   * The library's folders must be its own: a link in their place (into the user's pictures, say)
   * made the user's files "Recovered" entries, and deleting one deleted the user's file. Such a
   * link is taken away (what it points to is left as it is) and the manifest that may name files
   * behind it is set aside; the shell refuses any path through a link here anyway.
   */
  async function unlinkForeignFolders(): Promise<boolean> {
    let entries: DirEntry[];
    try {
      entries = await io.readDir(LIBRARY_DIR);
    } catch {
      return false;
    }
    let found = false;
    for (const e of entries) {
      if (!e.isSymlink || (e.name !== "images" && e.name !== "thumbnails")) continue;
      found = true;
      console.warn(`The screenshot library's ${e.name} folder is a symbolic link; not following it`);
      await io.remove(`${LIBRARY_DIR}/${e.name}`);
    }
    return found;
  }

  async function loadEntries(): Promise<Screenshot[]> {
    const linked = await unlinkForeignFolders();
    await io.mkdirAll(LIBRARY_IMAGES_DIR);
    state.imagesDirMade = true;
    const base = await io.baseDir();
    state.baseKnown = base;
    const names = await images.list();
    for (const name of names ?? []) if (name.endsWith(".png")) onDisk.add(name.slice(0, -4));
    const listed = new Set<string>();
    const out: Screenshot[] = [];

    if (await io.exists(LIBRARY_MANIFEST_PATH)) {
      let bytes: Uint8Array | null = null;
      try {
        bytes = await io.readFile(LIBRARY_MANIFEST_PATH);
      } catch (err) {
        // Not a regular file, or past the size cap: the images are taken in and the next save
        // puts a manifest in its place.
        console.error("Failed to read screenshot library manifest:", err);
      }
      const text = bytes ? new TextDecoder("utf-8").decode(bytes) : "";
      const { entries, faulty } = bytes && !linked ? parseManifest(text) : { entries: [], faulty: true };
      if (faulty && bytes) await setAside(bytes);
      else if (!faulty) state.manifestOnDisk = text;
      const seen = new Set<string>();
      for (const e of entries) {
        const { s, file } = recordOf(e, base);
        if (seen.has(s.id)) {
          console.warn("Skipping a second screenshot library entry for", s.id);
          continue;
        }
        if (names && !names.has(file)) {
          console.warn("Skipping screenshot library entry without its image:", s.id);
          continue;
        }
        seen.add(s.id);
        listed.add(file);
        listed.add(`${s.id}.png`);
        out.push(s);
      }
    }
    // Images the manifest does not list (a save cut short, a manifest that could not be used).
    if (names) out.push(...(await adoptImages(base, names, listed)));
    return out;
  }

  return async function loadScreenshotLibrary(): Promise<Screenshot[]> {
    try {
      const out = await loadEntries();
      for (const s of out) known.add(s.id);
      return out;
    } finally {
      state.markLoaded();
    }
  };
}

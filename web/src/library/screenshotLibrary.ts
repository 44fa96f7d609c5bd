// The screenshot library on disk: one PNG per screenshot and a manifest of the other fields,
// under the application's local-data folder. The file work goes through `LibraryIo`, so tests
// can run it over an in-memory file system.
import type { Screenshot } from "../model/screenshot";
import type { Annotation } from "../model/annotation";
import { convertFileSrc } from "../shell/invoke";
import * as fs from "../shell/fs";
import { manifestEntryFault } from "./bounds";
import { revokeObjectUrl } from "../shell/objectUrls";
import { encodeAndRelease } from "../ui/scaledCanvas";

export const LIBRARY_DIR = "library";
export const LIBRARY_IMAGES_DIR = "library/images";
export const LIBRARY_MANIFEST_PATH = "library/manifest.json";
/** Card-sized pictures, one small file a screenshot; the manifest names them. */
export const LIBRARY_THUMBNAILS_DIR = "library/thumbnails";

/** Widest a card shows its thumbnail, in CSS pixels. */
export const CARD_THUMBNAIL_WIDTH = 320;
/** Inline thumbnails up to this length are kept as they are. */
export const COMPACT_THUMBNAIL_CHARS = 24 * 1024;
/** Time one save may spend making loaded thumbnails card-sized; the rest waits for a later save. */
export const COMPACT_BUDGET_MS = 1500;

/** Ids and image paths taken from disk must be plain, so no entry can point outside the folder. */
const PLAIN_ID = /^[A-Za-z0-9_-]+$/;
const IMAGE_PATH = /^library\/images\/([A-Za-z0-9_-]+)\.png$/;
/** "<id>.<content hash>.<jpg|png>": a new picture gets a new name, so no cached copy goes stale. */
const THUMBNAIL_NAME = /^[A-Za-z0-9_-]+\.[0-9a-z]+\.(jpg|png)$/;
/** The ids the native writer gives its library files: lower-case random UUIDs. */
const ISSUED_ID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
/** Images this much older than the page's start may be adopted; newer ones belong to this run. */
const ADOPT_MARGIN_MS = 1000;
/** Longest a claim waits for the library's load before judging on what it knows. */
export const CLAIM_WAIT_MS = 5000;

/** A record whose image a persistence run has just copied into the library. */
export interface MovedScreenshot {
  id: string;
  originalFilePath: string;
}

/** A thumbnail a save has written as a file, and the data: URL it was written from. */
export interface SavedThumbnail {
  id: string;
  thumbnailFile: string;
  from: string;
}

export interface LibraryManifestEntry {
  id: string;
  name: string;
  timestamp: number;
  width: number;
  height: number;
  captureMode?: string;
  capturePlatform?: string;
  annotations: Annotation[];
  /** Written by versions before thumbnails became files; still read. */
  thumbnailDataUrl?: string;
  /** Name of the thumbnail in `LIBRARY_THUMBNAILS_DIR`. */
  thumbnailFile?: string;
  imageRelativePath: string;
}

export interface LibraryManifest {
  version: number;
  screenshots: LibraryManifestEntry[];
}

/** File access relative to the local-data folder, plus the few page services the library needs. */
export interface LibraryIo {
  /** Absolute local-data folder. */
  baseDir(): Promise<string>;
  exists(rel: string): Promise<boolean>;
  mkdirAll(rel: string): Promise<void>;
  readDir(rel: string): Promise<fs.DirEntry[]>;
  readFile(rel: string): Promise<Uint8Array>;
  writeFile(rel: string, bytes: Uint8Array): Promise<void>;
  remove(rel: string): Promise<void>;
  /** Modification time in milliseconds, or null when the file has none. */
  mtime(rel: string): Promise<number | null>;
  readAbsolute(path: string): Promise<Uint8Array>;
  /** Natural size of a PNG; rejects when it cannot be decoded. */
  decodeSize(bytes: Uint8Array): Promise<{ width: number; height: number }>;
  fetchBytes(url: string): Promise<Uint8Array>;
  /** A smaller data: URL of a thumbnail at card size, or the same one when it cannot shrink. */
  compactThumbnail(dataUrl: string): Promise<string>;
  now(): number;
  /** When this run of the program started, in milliseconds, or null when unknown. */
  processStartedAt?(): number | null;
}

function decodeWithImage(bytes: Uint8Array): Promise<{ width: number; height: number }> {
  const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: "image/png" }));
  return new Promise<{ width: number; height: number }>((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve({ width: img.naturalWidth, height: img.naturalHeight });
    img.onerror = () => reject(new Error(`Failed to decode persisted screenshot: ${url}`));
    img.src = url;
  }).finally(() => URL.revokeObjectURL(url));
}

async function compactWithCanvas(dataUrl: string): Promise<string> {
  const img = new Image();
  img.src = dataUrl;
  await img.decode();
  const ratio = Math.min(2, Math.max(1, globalThis.devicePixelRatio || 1));
  const scale = Math.min(1, (CARD_THUMBNAIL_WIDTH * ratio) / img.naturalWidth);
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, Math.round(img.naturalWidth * scale));
  canvas.height = Math.max(1, Math.round(img.naturalHeight * scale));
  const ctx = canvas.getContext("2d");
  if (!ctx) return dataUrl;
  // Captures are opaque; JPEG has no alpha, so transparent parts turn white as on the card.
  ctx.fillStyle = "#ffffff";
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  ctx.drawImage(img, 0, 0, canvas.width, canvas.height);
  const out = encodeAndRelease(canvas, "image/jpeg", 0.82);
  return out.startsWith("data:image/jpeg") && out.length < dataUrl.length ? out : dataUrl;
}

let baseDirPromise: Promise<string> | null = null;

export const shellLibraryIo: LibraryIo = {
  baseDir: () => {
    if (!baseDirPromise) {
      baseDirPromise = fs.resolveDirectory("AppLocalData").catch((err) => {
        baseDirPromise = null;
        throw err;
      });
    }
    return baseDirPromise;
  },
  exists: (rel) => fs.exists(rel, { baseDir: "AppLocalData" }),
  mkdirAll: (rel) => fs.mkdir(rel, { baseDir: "AppLocalData", recursive: true }),
  readDir: (rel) => fs.readDir(rel, { baseDir: "AppLocalData" }),
  readFile: (rel) => fs.readFile(rel, { baseDir: "AppLocalData" }),
  writeFile: (rel, bytes) => fs.writeFile(rel, bytes, { baseDir: "AppLocalData" }),
  remove: (rel) => fs.remove(rel, { baseDir: "AppLocalData" }),
  mtime: async (rel) => (await fs.stat(rel, { baseDir: "AppLocalData" })).mtime,
  readAbsolute: (path) => fs.readFile(path),
  decodeSize: decodeWithImage,
  fetchBytes: async (url) => {
    const res = await fetch(url);
    if (!res.ok) throw new Error(`Unable to fetch screenshot preview: ${res.status}`);
    return new Uint8Array(await res.arrayBuffer());
  },
  compactThumbnail: compactWithCanvas,
  now: () => Date.now(),
  processStartedAt: () => (typeof window !== "undefined" && typeof window.__VORN_STARTED_MS__ === "number" ? window.__VORN_STARTED_MS__ : null),
};

function joinAbs(base: string, rel: string): string {
  return `${base.replace(/\/+$/, "")}/${rel}`;
}

function imageRel(id: string): string {
  return `${LIBRARY_IMAGES_DIR}/${id}.png`;
}

function thumbnailRel(name: string): string {
  return `${LIBRARY_THUMBNAILS_DIR}/${name}`;
}

/** A short hash of a text (FNV-1a), to name a thumbnail after its content. */
function textHash(text: string): string {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i += 1) h = Math.imul(h ^ text.charCodeAt(i), 0x01000193);
  return (h >>> 0).toString(36);
}

function base64ToBytes(text: string): Uint8Array {
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i += 1) out[i] = bin.charCodeAt(i);
  return out;
}

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

/** Width and height from a PNG's header, without decoding its pixels; null when it is no PNG. */
export function pngSize(bytes: Uint8Array): { width: number; height: number } | null {
  if (bytes.length < 24 || PNG_SIGNATURE.some((b, i) => bytes[i] !== b)) return null;
  if (String.fromCharCode(bytes[12], bytes[13], bytes[14], bytes[15]) !== "IHDR") return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const width = view.getUint32(16);
  const height = view.getUint32(20);
  return width > 0 && height > 0 ? { width, height } : null;
}

/**
 * The manifest entry of a record; keys in the file's order, absent values left out. `file` names
 * its thumbnail file; an inline thumbnail is kept only when it has none.
 */
export function manifestEntryOf(s: Screenshot, thumbnail: string | undefined = s.thumbnailDataUrl, file?: string): LibraryManifestEntry {
  const entry: LibraryManifestEntry = {
    id: s.id,
    name: s.name,
    timestamp: s.timestamp,
    width: s.width,
    height: s.height,
  } as LibraryManifestEntry;
  if (typeof s.captureMode === "string") entry.captureMode = s.captureMode;
  if (typeof s.capturePlatform === "string") entry.capturePlatform = s.capturePlatform;
  entry.annotations = s.annotations ?? [];
  if (file) entry.thumbnailFile = file;
  else if (typeof thumbnail === "string" && thumbnail.startsWith("data:")) entry.thumbnailDataUrl = thumbnail;
  entry.imageRelativePath = imageRel(s.id);
  return entry;
}

/**
 * The text `JSON.stringify(manifest, null, 2)` gives, joined from entries serialised one by one,
 * so a save only serialises the entries that changed.
 */
export function manifestText(entryTexts: readonly string[]): string {
  if (entryTexts.length === 0) return '{\n  "version": 1,\n  "screenshots": []\n}';
  return `{\n  "version": 1,\n  "screenshots": [\n    ${entryTexts.join(",\n    ")}\n  ]\n}`;
}

function entryText(entry: LibraryManifestEntry): string {
  return JSON.stringify(entry, null, 2).replace(/\n/g, "\n    ");
}

const finiteOr = (v: unknown, d: number) => (typeof v === "number" && Number.isFinite(v) ? v : d);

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

/** A manifest read from disk: the entries it gives and whether anything in it had to be dropped. */
interface ParsedManifest {
  entries: Record<string, unknown>[];
  faulty: boolean;
}

function parseManifest(text: string): ParsedManifest {
  if (text.trim() === "") return { entries: [], faulty: true };
  let manifest: unknown;
  try {
    manifest = JSON.parse(text);
  } catch (err) {
    console.error("Failed to parse screenshot library manifest:", err);
    return { entries: [], faulty: true };
  }
  const list =
    manifest && typeof manifest === "object" && !Array.isArray(manifest)
      ? (manifest as Record<string, unknown>).screenshots
      : undefined;
  if (!Array.isArray(list)) {
    console.error("Screenshot library manifest has no list of screenshots");
    return { entries: [], faulty: true };
  }
  let faulty = false;
  const entries: Record<string, unknown>[] = [];
  for (const raw of list) {
    const e = raw as Record<string, unknown> | null;
    if (!e || typeof e !== "object" || Array.isArray(e) || typeof e.id !== "string" || !PLAIN_ID.test(e.id)) {
      console.warn("Skipping unusable screenshot library entry:", raw);
      faulty = true;
      continue;
    }
    const fault = manifestEntryFault(e);
    if (fault) {
      // Kept in the manifest set aside, never drawn.
      console.warn(`Skipping screenshot library entry ${e.id} past the bounds (${fault})`);
      faulty = true;
      continue;
    }
    entries.push(e);
  }
  return { entries, faulty };
}

export function createScreenshotLibrary(io: LibraryIo): ScreenshotLibrary {
  // Ids deleted during this run: a save already under way must not write them back.
  const deleted = new Set<string>();
  // Serialised entries by record: records are never changed in place, so one that is still in
  // the list serialises the same.
  let entryCache = new WeakMap<Screenshot, string>();
  // Thumbnails already made card-sized, by their source text (the result maps to itself).
  let compacted = new Map<string, string>();
  // The manifest text on disk, so a save that changes nothing writes nothing.
  let manifestOnDisk: string | null = null;
  // Image writes under way, shared by a save and a quit's image flush.
  const writing = new Map<string, Promise<boolean>>();
  // Images this run of the program has written, so a save after a quit's flush does not repeat them.
  const written = new Set<string>();
  // Records answered as now in the library, so each is answered once.
  const answered = new Set<string>();
  // Name of each screenshot's thumbnail file on disk, and the thumbnails written but not yet answered.
  const thumbNames = new Map<string, string>();
  let savedThumbs: SavedThumbnail[] = [];
  // Every id the library has held or granted this run: none may name a second record.
  const known = new Set<string>();
  // Ids whose image this run has seen in the folder, written or granted: a save trusts them to be
  // there and writes the manifest first, looking at the folder after it.
  const onDisk = new Set<string>();
  let imagesDirMade = false;
  // The local-data folder once known, so a save can make its manifest without asking the shell.
  let baseKnown: string | null = null;
  // Images written since this page started are captures of this run, whose hand-off names them;
  // adopting one as recovered would give its capture a second record. Every image older than this
  // process is from a run before it (one cut short a moment ago too), so none of those is left out.
  const startedAt = Math.max(io.now() - ADOPT_MARGIN_MS, io.processStartedAt?.() ?? -Infinity);
  let markLoaded!: () => void;
  const loaded = new Promise<void>((resolve) => (markLoaded = resolve));

  async function readScreenshotBytes(s: Screenshot): Promise<Uint8Array> {
    if (s.originalBytes && s.originalBytes.length > 0) return s.originalBytes;
    if (s.originalFilePath) {
      try {
        return await io.readAbsolute(s.originalFilePath);
      } catch (err) {
        console.warn("Falling back to preview URL for persisted screenshot bytes:", err);
      }
    }
    if (typeof s.dataUrl === "string" && s.dataUrl.startsWith("data:")) {
      const comma = s.dataUrl.indexOf(",");
      return comma < 0 ? new Uint8Array(0) : base64ToBytes(s.dataUrl.slice(comma + 1));
    }
    return io.fetchBytes(s.dataUrl);
  }

  /** Names of the files in the images folder, or null when it cannot be listed. */
  async function listImages(): Promise<Set<string> | null> {
    try {
      const entries = await io.readDir(LIBRARY_IMAGES_DIR);
      return new Set(entries.filter((e) => e.isFile).map((e) => e.name));
    } catch (err) {
      console.warn("Failed to list the screenshot library images:", err);
      return null;
    }
  }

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
      thumbNames.set(id, thumb);
    } else if (typeof e.thumbnailDataUrl === "string") s.thumbnailDataUrl = e.thumbnailDataUrl;
    if (typeof e.captureMode === "string") s.captureMode = e.captureMode;
    if (typeof e.capturePlatform === "string") s.capturePlatform = e.capturePlatform;
    return { s, file: rel.slice(LIBRARY_IMAGES_DIR.length + 1) };
  }

  async function loadScreenshotLibrary(): Promise<Screenshot[]> {
    try {
      const out = await loadEntries();
      for (const s of out) known.add(s.id);
      return out;
    } finally {
      markLoaded();
    }
  }

  async function claimLibraryFile(id: unknown, path: unknown): Promise<{ id: string; path: string } | null> {
    let timer: ReturnType<typeof setTimeout> | undefined;
    await Promise.race([loaded, new Promise<void>((r) => (timer = setTimeout(r, CLAIM_WAIT_MS)))]);
    clearTimeout(timer);
    if (typeof id !== "string" || !ISSUED_ID.test(id) || typeof path !== "string") return null;
    const base = await io.baseDir();
    if (path !== joinAbs(base, imageRel(id)) || known.has(id) || deleted.has(id)) {
      console.warn("Not taking a capture's library file that the library did not issue:", id);
      return null;
    }
    known.add(id);
    onDisk.add(id);
    return { id, path };
  }

  /**
   * The library's folders must be its own: a link in their place (into the user's pictures, say)
   * made the user's files "Recovered" entries, and deleting one deleted the user's file. Such a
   * link is taken away (what it points to is left as it is) and the manifest that may name files
   * behind it is set aside; the shell refuses any path through a link here anyway.
   */
  async function unlinkForeignFolders(): Promise<boolean> {
    let entries: fs.DirEntry[];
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
    imagesDirMade = true;
    const base = await io.baseDir();
    baseKnown = base;
    const images = await listImages();
    for (const name of images ?? []) if (name.endsWith(".png")) onDisk.add(name.slice(0, -4));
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
      else if (!faulty) manifestOnDisk = text;
      const seen = new Set<string>();
      for (const e of entries) {
        const { s, file } = recordOf(e, base);
        if (seen.has(s.id)) {
          console.warn("Skipping a second screenshot library entry for", s.id);
          continue;
        }
        if (images && !images.has(file)) {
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
    if (images) out.push(...(await adoptImages(base, images, listed)));
    return out;
  }

  /**
   * Writes a record's image; false when no source gives its bytes (nothing holds the image any
   * more). A failed write rejects.
   */
  function writeImage(s: Screenshot, rel: string): Promise<boolean> {
    const pending = writing.get(s.id);
    if (pending) return pending;
    const run = (async () => {
      let bytes: Uint8Array;
      try {
        bytes = await readScreenshotBytes(s);
        if (bytes.length === 0) throw new Error("no image bytes");
      } catch (err) {
        console.warn(`Skipping screenshot ${s.id} without image bytes:`, err);
        return false;
      }
      await io.writeFile(rel, bytes);
      if (deleted.has(s.id)) await io.remove(rel).catch(() => undefined);
      else {
        written.add(s.id);
        onDisk.add(s.id);
      }
      return true;
    })().finally(() => writing.delete(s.id));
    writing.set(s.id, run);
    return run;
  }

  /** Writes one record's image unless it is in place: "kept", "written" or "lost" (no bytes). */
  async function placeImage(s: Screenshot, base: string, names: Set<string> | null): Promise<"kept" | "written" | "lost"> {
    const rel = imageRel(s.id);
    const inPlace = s.originalFilePath === joinAbs(base, rel);
    if (inPlace || written.has(s.id)) {
      const there = names ? names.has(`${s.id}.png`) : onDisk.has(s.id) || (await io.exists(rel));
      if (there) return inPlace ? "kept" : "written";
    }
    return (await writeImage(s, rel)) ? "written" : "lost";
  }

  let unfinished = false;

  /** The thumbnail a manifest entry stores; null when its compaction has to wait (over budget). */
  async function thumbnailFor(s: Screenshot, deadline: number): Promise<string | undefined | null> {
    const t = s.thumbnailDataUrl;
    if (typeof t !== "string" || !t.startsWith("data:") || t.length <= COMPACT_THUMBNAIL_CHARS) return t;
    const known = compacted.get(t);
    if (known !== undefined) return known;
    if (io.now() > deadline) return null;
    let small = t;
    try {
      small = await io.compactThumbnail(t);
    } catch (err) {
      console.warn("Keeping a thumbnail at its own size:", err);
    }
    compacted.set(t, small);
    compacted.set(small, small);
    return small;
  }

  /**
   * The name of the file that holds a record's thumbnail, written when it is not there yet; the
   * name it replaces joins `stale`. Undefined when it has none as a file (an object URL, a failed write).
   */
  async function thumbnailFileFor(s: Screenshot, thumbnail: string | undefined, base: string, stale: string[]): Promise<string | undefined> {
    const dir = joinAbs(base, LIBRARY_THUMBNAILS_DIR) + "/";
    if (typeof thumbnail !== "string" || !thumbnail.startsWith("data:")) return ownThumbnailName(s, base);
    const comma = thumbnail.indexOf(",");
    const head = thumbnail.slice(0, comma);
    const ext = head === "data:image/jpeg;base64" ? "jpg" : head === "data:image/png;base64" ? "png" : null;
    if (!ext) return undefined;
    const name = `${s.id}.${textHash(thumbnail)}.${ext}`;
    const before = thumbNames.get(s.id);
    if (before !== name) {
      try {
        if (!thumbsDirMade) await io.mkdirAll(LIBRARY_THUMBNAILS_DIR);
        thumbsDirMade = true;
        await io.writeFile(thumbnailRel(name), base64ToBytes(thumbnail.slice(comma + 1)));
      } catch (err) {
        console.warn(`Keeping the thumbnail of ${s.id} in the manifest:`, err);
        return undefined;
      }
      if (deleted.has(s.id)) {
        await io.remove(thumbnailRel(name)).catch(() => undefined);
        return undefined;
      }
      if (before) stale.push(before);
      thumbNames.set(s.id, name);
    }
    if (s.thumbnailDataUrl === undefined) return name;
    savedThumbs.push({ id: s.id, thumbnailFile: dir + name, from: s.thumbnailDataUrl });
    return name;
  }
  let thumbsDirMade = false;

  function ownThumbnailName(s: Screenshot, base: string): string | undefined {
    const dir = joinAbs(base, LIBRARY_THUMBNAILS_DIR) + "/";
    const own = s.thumbnailFile?.startsWith(dir) ? s.thumbnailFile.slice(dir.length) : undefined;
    return own && THUMBNAIL_NAME.test(own) ? own : undefined;
  }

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
        text = entryText(manifestEntryOf(s, t, ownThumbnailName(s, base)));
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
    const quick = imagesDirMade && baseKnown !== null ? quickManifest(screenshots, baseKnown) : null;
    const early =
      quick !== null && quick !== manifestOnDisk
        ? io.writeFile(LIBRARY_MANIFEST_PATH, new TextEncoder().encode(quick)).then(
            () => void (manifestOnDisk = quick),
            (err) => console.warn("Writing the screenshot library manifest again:", err),
          )
        : null;
    if (!imagesDirMade) await io.mkdirAll(LIBRARY_IMAGES_DIR);
    imagesDirMade = true;
    const base = await io.baseDir();
    baseKnown = base;
    const trusted = screenshots.every((s) => deleted.has(s.id) || onDisk.has(s.id));
    const names = trusted ? null : await listImages();
    const moved: MovedScreenshot[] = [];
    const kept: Screenshot[] = [];
    // Images first: a quit that cuts the save short still finds every capture on disk.
    for (const s of screenshots) {
      if (deleted.has(s.id)) continue;
      if (!PLAIN_ID.test(s.id)) {
        console.warn("Not saving a screenshot with an unusable id:", s.id);
        continue;
      }
      const placed = await placeImage(s, base, names);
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
    const nextCompacted = new Map<string, string>();
    const texts: string[] = [];
    const deadline = io.now() + COMPACT_BUDGET_MS;
    unfinished = false;
    const stale: string[] = [];
    for (const s of kept) {
      if (deleted.has(s.id)) continue;
      let text = entryCache.get(s);
      if (text === undefined) {
        const thumbnail = await thumbnailFor(s, deadline);
        // Over budget: this save keeps the thumbnail inline as it is, a later one makes it small.
        const file = thumbnail === null ? undefined : await thumbnailFileFor(s, thumbnail, base, stale);
        text = entryText(manifestEntryOf(s, thumbnail === null ? s.thumbnailDataUrl : thumbnail, file));
        if (thumbnail === null) unfinished = true;
        else nextCache.set(s, text);
      } else nextCache.set(s, text);
      const t = s.thumbnailDataUrl;
      if (t !== undefined && compacted.has(t)) {
        const small = compacted.get(t)!;
        nextCompacted.set(t, small);
        nextCompacted.set(small, small);
      }
      texts.push(text);
    }
    entryCache = nextCache;
    compacted = nextCompacted;
    const text = manifestText(texts);
    if (early) await early;
    if (text !== manifestOnDisk) {
      await io.writeFile(LIBRARY_MANIFEST_PATH, new TextEncoder().encode(text));
      manifestOnDisk = text;
    }
    // Only once the manifest names the new ones.
    for (const name of stale) await io.remove(thumbnailRel(name)).catch(() => undefined);
    if (trusted) {
      // An image gone from the folder since it was seen: the next save drops its entry.
      const now = await listImages();
      const gone = now ? kept.filter((s) => !now.has(`${s.id}.png`)) : [];
      for (const s of gone) onDisk.delete(s.id);
      if (gone.length > 0) unfinished = true;
    }
    return moved.filter((m) => !deleted.has(m.id));
  }

  async function saveNewImages(screenshots: readonly Screenshot[]): Promise<MovedScreenshot[]> {
    const base = await io.baseDir();
    const moved: MovedScreenshot[] = [];
    for (const s of screenshots) {
      if (deleted.has(s.id) || !PLAIN_ID.test(s.id)) continue;
      const target = joinAbs(base, imageRel(s.id));
      if (s.originalFilePath === target) continue;
      if (written.has(s.id)) {
        moved.push({ id: s.id, originalFilePath: target });
        continue;
      }
      try {
        if ((await writeImage(s, imageRel(s.id))) && !deleted.has(s.id)) moved.push({ id: s.id, originalFilePath: target });
      } catch (err) {
        console.warn(`Failed to save the image of screenshot ${s.id}:`, err);
      }
    }
    return moved;
  }

  async function deleteLibraryImage(id: string): Promise<void> {
    deleted.add(id);
    written.delete(id);
    onDisk.delete(id);
    if (!PLAIN_ID.test(id)) return;
    const thumb = thumbNames.get(id);
    thumbNames.delete(id);
    if (thumb) await io.remove(thumbnailRel(thumb)).catch(() => undefined);
    const rel = imageRel(id);
    if (await io.exists(rel)) await io.remove(rel);
  }

  return {
    loadScreenshotLibrary,
    persistScreenshotLibrary,
    saveNewImages,
    wantsAnotherSave: () => unfinished,
    takeSavedThumbnails: () => {
      const out = savedThumbs.filter((t) => !deleted.has(t.id));
      savedThumbs = [];
      return out;
    },
    readScreenshotBytes,
    deleteLibraryImage,
    claimLibraryFile,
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

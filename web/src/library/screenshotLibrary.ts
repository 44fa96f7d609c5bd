// The screenshot library on disk: one PNG per screenshot and a manifest of the other fields,
// under the application's local-data folder. The file work goes through `LibraryIo`, so tests
// can run it over an in-memory file system.
import type { Screenshot } from "../store/types";
import type { Annotation } from "../editor/model/annotation";
import { convertFileSrc } from "../shell/invoke";
import * as fs from "../shell/fs";

export const LIBRARY_DIR = "library";
export const LIBRARY_IMAGES_DIR = "library/images";
export const LIBRARY_MANIFEST_PATH = "library/manifest.json";

/** Ids and image paths taken from disk must be plain, so no entry can point outside the folder. */
const PLAIN_ID = /^[A-Za-z0-9_-]+$/;
const IMAGE_PATH = /^library\/images\/([A-Za-z0-9_-]+)\.png$/;

/** A record whose image a persistence run has just copied into the library. */
export interface MovedScreenshot {
  id: string;
  originalFilePath: string;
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
  thumbnailDataUrl?: string;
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
  now(): number;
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
  now: () => Date.now(),
};

function joinAbs(base: string, rel: string): string {
  return `${base.replace(/\/+$/, "")}/${rel}`;
}

function imageRel(id: string): string {
  return `${LIBRARY_IMAGES_DIR}/${id}.png`;
}

function base64ToBytes(text: string): Uint8Array {
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i += 1) out[i] = bin.charCodeAt(i);
  return out;
}

/** The manifest entry of a record; keys in the file's order, absent values left out. */
export function manifestEntryOf(s: Screenshot): LibraryManifestEntry {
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
  if (typeof s.thumbnailDataUrl === "string" && s.thumbnailDataUrl.startsWith("data:")) {
    entry.thumbnailDataUrl = s.thumbnailDataUrl;
  }
  entry.imageRelativePath = imageRel(s.id);
  return entry;
}

const finiteOr = (v: unknown, d: number) => (typeof v === "number" && Number.isFinite(v) ? v : d);

export interface ScreenshotLibrary {
  loadScreenshotLibrary(): Promise<Screenshot[]>;
  persistScreenshotLibrary(screenshots: readonly Screenshot[]): Promise<MovedScreenshot[]>;
  readScreenshotBytes(screenshot: Screenshot): Promise<Uint8Array>;
  deleteLibraryImage(id: string): Promise<void>;
}

export function createScreenshotLibrary(io: LibraryIo): ScreenshotLibrary {
  // Ids deleted during this run: a save already under way must not write them back.
  const deleted = new Set<string>();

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

  async function rebuildFromImages(base: string): Promise<Screenshot[]> {
    let entries: fs.DirEntry[] = [];
    try {
      entries = await io.readDir(LIBRARY_IMAGES_DIR);
    } catch {
      entries = [];
    }
    const out: Screenshot[] = [];
    for (const e of entries) {
      if (!e.isFile || !e.name.toLowerCase().endsWith(".png")) continue;
      const id = e.name.slice(0, -4);
      if (!PLAIN_ID.test(id)) {
        console.warn("Skipping library image with an unusable name:", e.name);
        continue;
      }
      const rel = `${LIBRARY_IMAGES_DIR}/${e.name}`;
      const path = joinAbs(base, rel);
      try {
        const mtime = await io.mtime(rel);
        const bytes = await io.readFile(rel);
        const { width, height } = await io.decodeSize(bytes);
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
      } catch (err) {
        // One bad file must not cost the others.
        console.warn(`Skipping library image ${e.name}:`, err);
      }
    }
    out.sort((a, b) => b.timestamp - a.timestamp);
    return out;
  }

  // Keeps an unreadable manifest beside the library instead of letting the next save replace it.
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

  function recordOf(raw: unknown, base: string): { s: Screenshot; rel: string } | null {
    if (!raw || typeof raw !== "object") return null;
    const e = raw as Record<string, unknown>;
    if (typeof e.id !== "string" || !PLAIN_ID.test(e.id)) return null;
    let rel = imageRel(e.id);
    if (e.imageRelativePath !== undefined) {
      if (typeof e.imageRelativePath !== "string" || !IMAGE_PATH.test(e.imageRelativePath)) return null;
      rel = e.imageRelativePath;
    }
    const path = joinAbs(base, rel);
    const s: Screenshot = {
      id: e.id,
      name: typeof e.name === "string" ? e.name : e.id,
      dataUrl: convertFileSrc(path),
      timestamp: finiteOr(e.timestamp, 0),
      width: finiteOr(e.width, 0),
      height: finiteOr(e.height, 0),
      annotations: Array.isArray(e.annotations) ? (e.annotations as Annotation[]) : [],
      originalFilePath: path,
    };
    if (typeof e.thumbnailDataUrl === "string") s.thumbnailDataUrl = e.thumbnailDataUrl;
    if (typeof e.captureMode === "string") s.captureMode = e.captureMode;
    if (typeof e.capturePlatform === "string") s.capturePlatform = e.capturePlatform;
    return { s, rel };
  }

  async function loadScreenshotLibrary(): Promise<Screenshot[]> {
    await io.mkdirAll(LIBRARY_IMAGES_DIR);
    const base = await io.baseDir();
    if (!(await io.exists(LIBRARY_MANIFEST_PATH))) return rebuildFromImages(base);

    const bytes = await io.readFile(LIBRARY_MANIFEST_PATH);
    const text = new TextDecoder("utf-8").decode(bytes);
    if (text.trim() === "") return [];
    let manifest: unknown;
    try {
      manifest = JSON.parse(text);
    } catch (err) {
      console.error("Failed to parse screenshot library manifest:", err);
      await setAside(bytes);
      return rebuildFromImages(base);
    }
    const list = manifest && typeof manifest === "object" ? (manifest as Record<string, unknown>).screenshots : undefined;
    if (!Array.isArray(list)) return [];
    const out: Screenshot[] = [];
    const seen = new Set<string>();
    for (const raw of list) {
      const found = recordOf(raw, base);
      if (!found || seen.has(found.s.id)) {
        console.warn("Skipping unusable screenshot library entry:", raw);
        continue;
      }
      const { s, rel } = found;
      if (!(await io.exists(rel))) {
        console.warn("Skipping screenshot library entry without its image:", s.id);
        continue;
      }
      seen.add(s.id);
      out.push(s);
    }
    return out;
  }

  async function persistScreenshotLibrary(screenshots: readonly Screenshot[]): Promise<MovedScreenshot[]> {
    await io.mkdirAll(LIBRARY_IMAGES_DIR);
    const base = await io.baseDir();
    const moved: MovedScreenshot[] = [];
    const entries: LibraryManifestEntry[] = [];
    for (const s of screenshots) {
      if (deleted.has(s.id)) continue;
      if (!PLAIN_ID.test(s.id)) {
        console.warn("Not saving a screenshot with an unusable id:", s.id);
        continue;
      }
      const rel = imageRel(s.id);
      const target = joinAbs(base, rel);
      if (!(s.originalFilePath === target && (await io.exists(rel)))) {
        let bytes: Uint8Array;
        try {
          bytes = await readScreenshotBytes(s);
          if (bytes.length === 0) throw new Error("no image bytes");
        } catch (err) {
          // Nothing holds this image any more; leave it out rather than keep the manifest stale.
          console.warn(`Skipping screenshot ${s.id} without image bytes:`, err);
          continue;
        }
        await io.writeFile(rel, bytes);
        if (deleted.has(s.id)) {
          await io.remove(rel).catch(() => undefined);
          continue;
        }
        if (s.originalFilePath !== target) moved.push({ id: s.id, originalFilePath: target });
      }
      entries.push(manifestEntryOf(s));
    }
    const manifest: LibraryManifest = {
      version: 1,
      screenshots: entries.filter((e) => !deleted.has(e.id)),
    };
    await io.writeFile(LIBRARY_MANIFEST_PATH, new TextEncoder().encode(JSON.stringify(manifest, null, 2)));
    return moved.filter((m) => !deleted.has(m.id));
  }

  async function deleteLibraryImage(id: string): Promise<void> {
    deleted.add(id);
    if (!PLAIN_ID.test(id)) return;
    const rel = imageRel(id);
    if (await io.exists(rel)) await io.remove(rel);
  }

  return { loadScreenshotLibrary, persistScreenshotLibrary, readScreenshotBytes, deleteLibraryImage };
}

const defaultLibrary = createScreenshotLibrary(shellLibraryIo);

export const loadScreenshotLibrary = (): Promise<Screenshot[]> => defaultLibrary.loadScreenshotLibrary();
// The run under way, so a quit can wait for the library to be on disk.
let currentRun: Promise<unknown> | null = null;

export const persistScreenshotLibrary = (list: readonly Screenshot[]): Promise<MovedScreenshot[]> => {
  const run = defaultLibrary.persistScreenshotLibrary(list);
  currentRun = run;
  const clear = () => {
    if (currentRun === run) currentRun = null;
  };
  run.then(clear, clear);
  return run;
};

/** Resolves once no save is running, also across a rerun that starts right after one ends. */
export async function waitForLibraryIdle(): Promise<void> {
  for (;;) {
    while (currentRun) await currentRun.catch(() => undefined);
    await new Promise((r) => setTimeout(r, 0));
    if (!currentRun) return;
  }
}
export const readScreenshotBytes = (s: Screenshot): Promise<Uint8Array> => defaultLibrary.readScreenshotBytes(s);
export const deleteLibraryImage = (id: string): Promise<void> => defaultLibrary.deleteLibraryImage(id);

/** Releases a record's blob: URLs. */
export function revokeScreenshotUrls(screenshot: Screenshot | null | undefined): void {
  if (!screenshot) return;
  for (const url of [screenshot.dataUrl, screenshot.thumbnailDataUrl]) {
    if (typeof url === "string" && url.startsWith("blob:")) URL.revokeObjectURL(url);
  }
}

// The library's folder layout and its manifest format: paths, names, entries and their text.
import type { Screenshot } from "../model/screenshot";
import type { Annotation } from "../model/annotation";
import { manifestEntryFault } from "./bounds";

export const LIBRARY_DIR = "library";
export const LIBRARY_IMAGES_DIR = "library/images";
export const LIBRARY_MANIFEST_PATH = "library/manifest.json";
/** Card-sized pictures, one small file a screenshot; the manifest names them. */
export const LIBRARY_THUMBNAILS_DIR = "library/thumbnails";

/** Ids and image paths taken from disk must be plain, so no entry can point outside the folder. */
export const PLAIN_ID = /^[A-Za-z0-9_-]+$/;
export const IMAGE_PATH = /^library\/images\/([A-Za-z0-9_-]+)\.png$/;
/** "<id>.<content hash>.<jpg|png>": a new picture gets a new name, so no cached copy goes stale. */
export const THUMBNAIL_NAME = /^[A-Za-z0-9_-]+\.[0-9a-z]+\.(jpg|png)$/;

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

export function joinAbs(base: string, rel: string): string {
  return `${base.replace(/\/+$/, "")}/${rel}`;
}

export function imageRel(id: string): string {
  return `${LIBRARY_IMAGES_DIR}/${id}.png`;
}

export function thumbnailRel(name: string): string {
  return `${LIBRARY_THUMBNAILS_DIR}/${name}`;
}

/** A short hash of a text (FNV-1a), to name a thumbnail after its content. */
export function textHash(text: string): string {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i += 1) h = Math.imul(h ^ text.charCodeAt(i), 0x01000193);
  return (h >>> 0).toString(36);
}

export function base64ToBytes(text: string): Uint8Array {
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

export function entryText(entry: LibraryManifestEntry): string {
  return JSON.stringify(entry, null, 2).replace(/\n/g, "\n    ");
}

/** A manifest read from disk: the entries it gives and whether anything in it had to be dropped. */
export interface ParsedManifest {
  entries: Record<string, unknown>[];
  faulty: boolean;
}

export function parseManifest(text: string): ParsedManifest {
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

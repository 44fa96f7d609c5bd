// The file work of the library, relative to the local-data folder; tests run it over an
// in-memory file system.
import * as fs from "../shell/fs";
import { encodeAndRelease } from "../ui/scaledCanvas";

/** Widest a card shows its thumbnail, in CSS pixels. */
export const CARD_THUMBNAIL_WIDTH = 320;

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

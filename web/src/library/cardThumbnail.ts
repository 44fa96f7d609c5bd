// Card pictures read from their small files in the library, as object URLs shared by the cards
// that show them. Only the cards near view hold one; past `CARD_THUMBNAIL_CACHE` the ones no card
// shows are let go, so a library of thousands keeps a few dozen pictures in memory.
import { useEffect, useState } from "react";
import { readFile } from "../shell/fs";
import type { Screenshot } from "../model/screenshot";
import { pngSize } from "./screenshotLibrary";

export const CARD_THUMBNAIL_CACHE = 48;

interface Held {
  url: Promise<string | null>;
  users: number;
}

type Reader = (path: string) => Promise<Uint8Array>;

export class ThumbnailCache {
  private held = new Map<string, Held>();

  constructor(
    private readonly read: Reader,
    private readonly limit = CARD_THUMBNAIL_CACHE,
    private readonly makeUrl = (bytes: Uint8Array, type: string) => URL.createObjectURL(new Blob([bytes as BlobPart], { type })),
    private readonly revoke = (url: string) => URL.revokeObjectURL(url),
  ) {}

  /** The picture's object URL, or null when its file cannot be read; `release` once done with it. */
  acquire(path: string): Promise<string | null> {
    let h = this.held.get(path);
    if (h) this.held.delete(path);
    else {
      const type = path.endsWith(".jpg") ? "image/jpeg" : "image/png";
      h = {
        url: this.read(path).then(
          (bytes) => this.makeUrl(bytes, type),
          (err) => {
            console.warn("Card thumbnail could not be read:", err);
            return null;
          },
        ),
        users: 0,
      };
    }
    h.users += 1;
    // Last in the map is the latest used.
    this.held.set(path, h);
    this.trim();
    return h.url;
  }

  release(path: string): void {
    const h = this.held.get(path);
    if (!h) return;
    h.users = Math.max(0, h.users - 1);
    this.trim();
  }

  get size(): number {
    return this.held.size;
  }

  private trim(): void {
    for (const [path, h] of this.held) {
      if (this.held.size <= this.limit) return;
      if (h.users > 0) continue;
      this.held.delete(path);
      void h.url.then((url) => url && this.revoke(url));
    }
  }
}

/** A card's picture is a few hundred pixels wide: a thumbnail file past these is not one of ours. */
export const MAX_THUMBNAIL_BYTES = 4 * 1024 * 1024;
export const MAX_THUMBNAIL_PIXELS = 16 * 1024 * 1024;

/** Width and height from a JPEG's frame header, without decoding it; null when none is found. */
export function jpegSize(bytes: Uint8Array): { width: number; height: number } | null {
  if (bytes.length < 4 || bytes[0] !== 0xff || bytes[1] !== 0xd8) return null;
  let i = 2;
  while (i + 9 < bytes.length) {
    if (bytes[i] !== 0xff) return null;
    const marker = bytes[i + 1];
    if (marker === 0xff) {
      i += 1;
      continue;
    }
    const length = (bytes[i + 2] << 8) | bytes[i + 3];
    // Start-of-frame markers (all but DHT, JPG and DAC among C0-CF) carry the size.
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      const height = (bytes[i + 5] << 8) | bytes[i + 6];
      const width = (bytes[i + 7] << 8) | bytes[i + 8];
      return width > 0 && height > 0 ? { width, height } : null;
    }
    if (length < 2) return null;
    i += 2 + length;
  }
  return null;
}

/**
 * A thumbnail file's bytes once its size and its pixel count are known to be small; the picture
 * is only decoded when it is drawn, so what is drawn is bounded before it reaches the decoder.
 */
export async function readBoundedThumbnail(path: string, read: (path: string, maxBytes: number) => Promise<Uint8Array>): Promise<Uint8Array> {
  const bytes = await read(path, MAX_THUMBNAIL_BYTES);
  const size = path.endsWith(".jpg") ? jpegSize(bytes) : pngSize(bytes);
  if (!size) throw new Error(`Thumbnail ${path} is not a picture`);
  if (size.width * size.height > MAX_THUMBNAIL_PIXELS) throw new Error(`Thumbnail ${path} is ${size.width} x ${size.height}, larger than a card's picture`);
  return bytes;
}

const shared = new ThumbnailCache((path) => readBoundedThumbnail(path, (p, maxBytes) => readFile(p, { maxBytes })));

/**
 * The picture a card shows: a record's own data: URL while it has one, else its file's, read
 * only while `wanted` (the card near view). Null when there is none (no thumbnail, or its file
 * could not be read); undefined while the file is still to be read.
 */
export function useCardThumbnail(s: Pick<Screenshot, "thumbnailDataUrl" | "thumbnailFile">, wanted: boolean, cache: ThumbnailCache = shared): string | null | undefined {
  const inline = s.thumbnailDataUrl;
  const file = inline ? undefined : s.thumbnailFile;
  const [fromFile, setFromFile] = useState<{ path: string; url: string | null } | null>(null);

  useEffect(() => {
    if (!file || !wanted) return;
    let live = true;
    cache.acquire(file).then((url) => {
      if (live) setFromFile({ path: file, url });
    });
    return () => {
      live = false;
      cache.release(file);
    };
  }, [file, wanted, cache]);

  if (inline) return inline;
  if (!file) return null;
  return fromFile && fromFile.path === file ? fromFile.url : undefined;
}

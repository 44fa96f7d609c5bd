// Card thumbnails of the library: made card-sized once, written as files named after their
// content, and handed back to the store once written.
import type { Screenshot } from "../model/screenshot";
import { LIBRARY_THUMBNAILS_DIR, THUMBNAIL_NAME, base64ToBytes, joinAbs, textHash, thumbnailRel, type SavedThumbnail } from "./libraryFiles";
import type { LibraryState } from "./libraryState";

/** Inline thumbnails up to this length are kept as they are. */
export const COMPACT_THUMBNAIL_CHARS = 24 * 1024;

export interface LibraryThumbnails {
  /** The thumbnail a manifest entry stores; null when its compaction has to wait (over budget). */
  compactFor(s: Screenshot, deadline: number): Promise<string | undefined | null>;
  /**
   * The name of the file that holds a record's thumbnail, written when it is not there yet; the
   * name it replaces joins `stale`. Undefined when it has none as a file (an object URL, a failed write).
   */
  fileFor(s: Screenshot, thumbnail: string | undefined, base: string, stale: string[]): Promise<string | undefined>;
  /** The record's thumbnail file when it is one of the library's own. */
  ownName(s: Screenshot, base: string): string | undefined;
  /** A loaded entry's thumbnail file. */
  adopt(id: string, name: string): void;
  /** Drops a record's thumbnail file from what is known, giving its name to remove. */
  forget(id: string): string | undefined;
  /** One save's pass: the card-sized copies of the records it keeps replace the others at its end. */
  carryOver(): { keep(s: Screenshot): void; finish(): void };
  /** The thumbnails written as files since the last call, each answered once. */
  takeSaved(): SavedThumbnail[];
}

export function createLibraryThumbnails(state: LibraryState): LibraryThumbnails {
  const { io, deleted } = state;
  // Thumbnails already made card-sized, by their source text (the result maps to itself).
  let compacted = new Map<string, string>();
  // Name of each screenshot's thumbnail file on disk, and the thumbnails written but not yet answered.
  const names = new Map<string, string>();
  let saved: SavedThumbnail[] = [];
  let dirMade = false;

  async function compactFor(s: Screenshot, deadline: number): Promise<string | undefined | null> {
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

  function ownName(s: Screenshot, base: string): string | undefined {
    const dir = joinAbs(base, LIBRARY_THUMBNAILS_DIR) + "/";
    const own = s.thumbnailFile?.startsWith(dir) ? s.thumbnailFile.slice(dir.length) : undefined;
    return own && THUMBNAIL_NAME.test(own) ? own : undefined;
  }

  async function fileFor(s: Screenshot, thumbnail: string | undefined, base: string, stale: string[]): Promise<string | undefined> {
    const dir = joinAbs(base, LIBRARY_THUMBNAILS_DIR) + "/";
    if (typeof thumbnail !== "string" || !thumbnail.startsWith("data:")) return ownName(s, base);
    const comma = thumbnail.indexOf(",");
    const head = thumbnail.slice(0, comma);
    const ext = head === "data:image/jpeg;base64" ? "jpg" : head === "data:image/png;base64" ? "png" : null;
    if (!ext) return undefined;
    const name = `${s.id}.${textHash(thumbnail)}.${ext}`;
    const before = names.get(s.id);
    if (before !== name) {
      try {
        if (!dirMade) await io.mkdirAll(LIBRARY_THUMBNAILS_DIR);
        dirMade = true;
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
      names.set(s.id, name);
    }
    if (s.thumbnailDataUrl === undefined) return name;
    saved.push({ id: s.id, thumbnailFile: dir + name, from: s.thumbnailDataUrl });
    return name;
  }

  function carryOver() {
    const next = new Map<string, string>();
    return {
      keep(s: Screenshot) {
        const t = s.thumbnailDataUrl;
        if (t !== undefined && compacted.has(t)) {
          const small = compacted.get(t)!;
          next.set(t, small);
          next.set(small, small);
        }
      },
      finish() {
        compacted = next;
      },
    };
  }

  return {
    compactFor,
    fileFor,
    ownName,
    adopt: (id, name) => void names.set(id, name),
    forget: (id) => {
      const name = names.get(id);
      names.delete(id);
      return name;
    },
    carryOver,
    takeSaved: () => {
      const out = saved.filter((t) => !deleted.has(t.id));
      saved = [];
      return out;
    },
  };
}

// The library's image files: a record's bytes from whichever source still holds them, the writes
// a save and a quit's flush share, and deletion.
import type { Screenshot } from "../model/screenshot";
import { LIBRARY_IMAGES_DIR, PLAIN_ID, base64ToBytes, imageRel, joinAbs, thumbnailRel, type MovedScreenshot } from "./libraryFiles";
import type { LibraryState } from "./libraryState";
import type { LibraryThumbnails } from "./libraryThumbnails";

export interface LibraryImages {
  readScreenshotBytes(s: Screenshot): Promise<Uint8Array>;
  /** Names of the files in the images folder, or null when it cannot be listed. */
  list(): Promise<Set<string> | null>;
  /** Writes one record's image unless it is in place: "kept", "written" or "lost" (no bytes). */
  place(s: Screenshot, base: string, names: Set<string> | null): Promise<"kept" | "written" | "lost">;
  /** Writes the images that are not in the library yet, and no manifest: a quit's first step. */
  saveNew(screenshots: readonly Screenshot[]): Promise<MovedScreenshot[]>;
  delete(id: string): Promise<void>;
}

export function createLibraryImages(state: LibraryState, thumbnails: LibraryThumbnails): LibraryImages {
  const { io, deleted, written, onDisk } = state;
  // Image writes under way, shared by a save and a quit's image flush.
  const writing = new Map<string, Promise<boolean>>();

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

  async function list(): Promise<Set<string> | null> {
    try {
      const entries = await io.readDir(LIBRARY_IMAGES_DIR);
      return new Set(entries.filter((e) => e.isFile).map((e) => e.name));
    } catch (err) {
      console.warn("Failed to list the screenshot library images:", err);
      return null;
    }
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

  async function place(s: Screenshot, base: string, names: Set<string> | null): Promise<"kept" | "written" | "lost"> {
    const rel = imageRel(s.id);
    const inPlace = s.originalFilePath === joinAbs(base, rel);
    if (inPlace || written.has(s.id)) {
      const there = names ? names.has(`${s.id}.png`) : onDisk.has(s.id) || (await io.exists(rel));
      if (there) return inPlace ? "kept" : "written";
    }
    return (await writeImage(s, rel)) ? "written" : "lost";
  }

  async function saveNew(screenshots: readonly Screenshot[]): Promise<MovedScreenshot[]> {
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

  async function remove(id: string): Promise<void> {
    deleted.add(id);
    written.delete(id);
    onDisk.delete(id);
    if (!PLAIN_ID.test(id)) return;
    const thumb = thumbnails.forget(id);
    if (thumb) await io.remove(thumbnailRel(thumb)).catch(() => undefined);
    const rel = imageRel(id);
    if (await io.exists(rel)) await io.remove(rel);
  }

  return { readScreenshotBytes, list, place, saveNew, delete: remove };
}

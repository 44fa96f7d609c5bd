// A capture's library file, granted to the capture that names it once the library knows its ids.
import { imageRel, joinAbs } from "./libraryFiles";
import type { LibraryState } from "./libraryState";

/** Longest a claim waits for the library's load before judging on what it knows. */
export const CLAIM_WAIT_MS = 5000;
/** The ids the native writer gives its library files: lower-case random UUIDs. */
const ISSUED_ID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

export function createLibraryClaims(state: LibraryState) {
  const { io, known, deleted, onDisk } = state;
  return async function claimLibraryFile(id: unknown, path: unknown): Promise<{ id: string; path: string } | null> {
    let timer: ReturnType<typeof setTimeout> | undefined;
    await Promise.race([state.loaded, new Promise<void>((r) => (timer = setTimeout(r, CLAIM_WAIT_MS)))]);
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
  };
}

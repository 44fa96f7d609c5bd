// What the parts of one library share: what this run knows of the folder and of the ids.
import type { LibraryIo } from "./libraryIo";

export interface LibraryState {
  readonly io: LibraryIo;
  /** Ids deleted during this run: a save already under way must not write them back. */
  readonly deleted: Set<string>;
  /** Every id the library has held or granted this run: none may name a second record. */
  readonly known: Set<string>;
  /**
   * Ids whose image this run has seen in the folder, written or granted: a save trusts them to be
   * there and writes the manifest first, looking at the folder after it.
   */
  readonly onDisk: Set<string>;
  /** Images this run of the program has written, so a save after a quit's flush does not repeat them. */
  readonly written: Set<string>;
  /** The manifest text on disk, so a save that changes nothing writes nothing. */
  manifestOnDisk: string | null;
  imagesDirMade: boolean;
  /** The local-data folder once known, so a save can make its manifest without asking the shell. */
  baseKnown: string | null;
  /** Settles when the load has ended, however it ended. */
  readonly loaded: Promise<void>;
  readonly markLoaded: () => void;
}

export function createLibraryState(io: LibraryIo): LibraryState {
  let markLoaded!: () => void;
  const loaded = new Promise<void>((resolve) => (markLoaded = resolve));
  return {
    io,
    deleted: new Set(),
    known: new Set(),
    onDisk: new Set(),
    written: new Set(),
    manifestOnDisk: null,
    imagesDirMade: false,
    baseKnown: null,
    loaded,
    markLoaded,
  };
}

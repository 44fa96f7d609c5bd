import type { Annotation } from "./annotation";

/** A monitor's place inside a stacked all-screens capture. */
export interface CapturePage {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** One capture held by the store. */
export interface Screenshot {
  id: string;
  name: string;
  /** data: URL, a blob: URL owned by this record, or the shell's asset URL of its file (never loaded). */
  dataUrl: string;
  /** A data: URL of the card picture until it is in the library; kept only while the record is open. */
  thumbnailDataUrl?: string;
  /** Absolute path of the card picture's file in the library. */
  thumbnailFile?: string;
  /** Milliseconds since the epoch. */
  timestamp: number;
  width: number;
  height: number;
  captureMode?: string;
  capturePlatform?: string;
  annotations: Annotation[];
  originalFilePath?: string;
  /** PNG bytes as captured; memory only. */
  originalBytes?: Uint8Array;
  /** Memory only. */
  pages?: CapturePage[];
}

/** A record as handed to `addScreenshot`: the annotation list may be absent. */
export type NewScreenshot = Omit<Screenshot, "annotations"> & { annotations?: Annotation[] };

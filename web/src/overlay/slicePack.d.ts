// Types of slicePack.js, the packed slice's reader shared with the end-to-end cases.
export type Unpack = (bytes: Uint8Array<ArrayBuffer>, limit: number) => Promise<ArrayBuffer>;
export function inflate(bytes: Uint8Array<ArrayBuffer>, limit: number): Promise<ArrayBuffer>;
export function expandRuns(words: Uint32Array, out: Uint32Array): boolean;
export function unpackSlice(
  body: ArrayBuffer,
  from?: number,
  unpack?: Unpack,
): Promise<{ width: number; height: number; pixels: Uint32Array<ArrayBuffer> }>;

// Blob URLs of capture PNGs, with the blob each one names: the page may not fetch blob: or data:
// URLs (its connection policy), and the editor loads a capture's file again into a fresh element.
const made = new Map<string, Blob>();

export function objectUrlOf(blob: Blob): string {
  const url = URL.createObjectURL(blob);
  made.set(url, blob);
  return url;
}

export const pngObjectUrl = (bytes: Uint8Array): string => objectUrlOf(new Blob([bytes as BlobPart], { type: "image/png" }));

export function revokeObjectUrl(url: string): void {
  made.delete(url);
  URL.revokeObjectURL(url);
}

type FromBase64 = { fromBase64?: (s: string) => Uint8Array };

/** The bytes an image URL names, when the page holds them: one of ours, or a data: URL. */
export function blobOfUrl(url: string): Blob | null {
  const ours = made.get(url);
  if (ours) return ours;
  const m = /^data:([^;,]*)(;base64)?,/.exec(url);
  if (!m || !m[2]) return null;
  const text = url.slice(m[0].length);
  try {
    const decode = (Uint8Array as unknown as FromBase64).fromBase64;
    const bytes = decode ? decode(text) : Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
    return new Blob([bytes as BlobPart], { type: m[1] || "application/octet-stream" });
  } catch {
    return null;
  }
}

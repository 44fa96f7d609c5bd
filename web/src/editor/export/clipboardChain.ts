// Puts a PNG on the system clipboard from the page, trying routes in a fixed order because each
// fails on some desktops: the shell's image + clipboard services, its raw-bytes write, the
// program's own native writer, and the browser's clipboard only outside the shell.
import { isInShell } from "../../shell";
import { readFile } from "../../shell/fs";
import { closeResource, imageFromBytes } from "../../shell/image";
import { writeImage } from "../../shell/clipboard";
import { writeImageToClipboardNatively } from "../../shell/bytes";
import { dataUrlToBytes } from "./fileNames";
import { reportDiagnosticEvent } from "../../diagnostics/reportDiagnosticEvent";

export interface ClipboardImage {
  dataUrl: string;
  pngBytes?: Uint8Array | null;
  sourceFilePath?: string | null;
}

interface BrowserClipboard {
  write(items: unknown[]): Promise<void>;
}

export interface ClipboardChainDeps {
  readFile(path: string): Promise<Uint8Array>;
  imageFromBytes(bytes: Uint8Array): Promise<number>;
  /** Lets a handle's image go once the clipboard has it. */
  closeResource(rid: number): Promise<void>;
  writeImage(image: number | Uint8Array): Promise<void>;
  /** The native command write_image_to_clipboard, the bytes as a raw body. */
  writeNatively(bytes: Uint8Array): Promise<void>;
  insideShell(): boolean;
  browserClipboard(): { clipboard: BrowserClipboard; makeItem: (items: Record<string, Blob>) => unknown } | null;
  report(event: "clipboard_failed"): void;
}

/** True inside the program's web view: its bridge object is there or the user agent names it. */
export function isInsideShell(): boolean {
  if (typeof window === "undefined") return false;
  if (isInShell()) return true;
  return typeof navigator !== "undefined" && /vorn/i.test(navigator.userAgent ?? "");
}

export function mimeTypeOfDataUrl(text: string): string {
  if (typeof text !== "string" || !text.startsWith("data:")) return "image/png";
  const rest = text.slice(5);
  const end = rest.search(/[;,]/);
  return end < 0 ? "image/png" : rest.slice(0, end);
}

export const shellClipboardDeps: ClipboardChainDeps = {
  readFile: (path) => readFile(path),
  imageFromBytes,
  closeResource,
  writeImage,
  writeNatively: writeImageToClipboardNatively,
  insideShell: isInsideShell,
  browserClipboard: () => {
    const clip = typeof navigator === "undefined" ? undefined : (navigator.clipboard as unknown as BrowserClipboard | undefined);
    const Item = typeof window === "undefined" ? undefined : (window as unknown as { ClipboardItem?: new (i: Record<string, Blob>) => unknown }).ClipboardItem;
    if (!clip || typeof clip.write !== "function" || !Item) return null;
    return { clipboard: clip, makeItem: (items) => new Item(items) };
  },
  report: reportDiagnosticEvent,
};

async function imageBytes(image: ClipboardImage, deps: ClipboardChainDeps): Promise<Uint8Array> {
  let bytes: Uint8Array | null = image.pngBytes && image.pngBytes.length > 0 ? image.pngBytes : null;
  if (!bytes && image.sourceFilePath) bytes = await deps.readFile(image.sourceFilePath);
  if (!bytes || bytes.length === 0) bytes = dataUrlToBytes(image.dataUrl);
  // An empty image is never put on the clipboard.
  if (bytes.length === 0) throw new Error("No image data to copy");
  return bytes;
}

export async function copyImageToClipboard(image: ClipboardImage, deps: ClipboardChainDeps = shellClipboardDeps): Promise<void> {
  const bytes = await imageBytes(image, deps);
  let lastError: unknown = null;

  try {
    const handle = await deps.imageFromBytes(bytes);
    try {
      await deps.writeImage(handle);
    } finally {
      deps.closeResource(handle).catch(() => undefined);
    }
    return;
  } catch (err) {
    lastError = err;
    console.warn("Could not make a clipboard image from the bytes, trying raw bytes next:", err);
  }

  try {
    await deps.writeImage(bytes);
    return;
  } catch (err) {
    lastError = err;
    console.warn("Raw-bytes clipboard write failed:", err);
  }

  const inside = deps.insideShell();
  if (inside) {
    try {
      await deps.writeNatively(bytes);
      return;
    } catch (err) {
      lastError = err;
      console.warn("Backend clipboard write failed:", err);
    }
  } else {
    const browser = deps.browserClipboard();
    if (browser) {
      const type = mimeTypeOfDataUrl(image.dataUrl);
      await browser.clipboard.write([browser.makeItem({ [type]: new Blob([bytes as BlobPart], { type }) })]);
      return;
    }
  }

  deps.report("clipboard_failed");
  const cause = lastError instanceof Error ? lastError.message : "desktop clipboard write failed";
  throw new Error(`Unable to write image to clipboard: ${cause}`);
}

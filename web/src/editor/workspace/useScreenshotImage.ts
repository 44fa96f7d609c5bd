import { useEffect, useRef, useState } from "react";
import { scaledCanvas } from "../../ui/scaledCanvas";
import { blobOfUrl, objectUrlOf, pngObjectUrl, revokeObjectUrl } from "../../shell/objectUrls";

export interface LoadableScreenshot {
  id: string;
  dataUrl?: string;
  thumbnailDataUrl?: string;
  originalFilePath?: string;
  captureMode?: string;
}

export type ReadFile = (path: string) => Promise<Uint8Array>;

interface Loaded {
  id: string;
  image: HTMLImageElement;
}

// WebKit frees a let-go image's decoded pixels when its memory cache next prunes, and it prunes
// when a load starts: closed to the tray, the last capture stayed decoded until the next capture.
// A one-pixel load of its own, never a cache hit, has it prune at once.
const PRUNE_PIXEL = ";base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";
let prunes = 0;
let pruneQueued = false;
function promptCachePrune(): void {
  if (pruneQueued) return;
  pruneQueued = true;
  setTimeout(() => {
    pruneQueued = false;
    new Image().src = `data:image/gif;n=${++prunes}${PRUNE_PIXEL}`;
  }, 0);
}

// A capture larger than the editor's view is shown from a copy of the view's size. Once its first
// frame is on screen, the decoded element is swapped for a fresh one of the same file, which keeps
// only the encoded bytes until something draws it (an export, a blur, a zoom past the copy): a
// drawn element holds the whole capture decoded, 8 MB at 1080p and 33 MB at 4K.
type DisplayCopy = HTMLCanvasElement;
const displayCopies = new WeakMap<object, DisplayCopy>();

/** The view-sized copy the editor shows in place of `img`, if it made one. */
export function displayCopyOf(img: unknown): DisplayCopy | undefined {
  return img && typeof img === "object" ? displayCopies.get(img) : undefined;
}

/** The size in CSS pixels at which the editor fits the capture being loaded into its view. */
export type FittedSize = () => { width: number; height: number } | null;

// A copy close to the full size would save little.
const COPY_AT_MOST = 0.75;

function copyScale(img: HTMLImageElement, fitted: ReturnType<FittedSize>): number {
  if (!fitted || !(img.naturalWidth > 0) || !(img.naturalHeight > 0)) return 1;
  const dpr = window.devicePixelRatio || 1;
  return Math.min(1, (fitted.width * dpr) / img.naturalWidth, (fitted.height * dpr) / img.naturalHeight);
}

// Drawn from the element already decoded for its first frame: a scaled draw, not a second decode.
const scaledCopy = (img: HTMLImageElement, scale: number): DisplayCopy | null =>
  scaledCanvas(img, Math.ceil(img.naturalWidth * scale), Math.ceil(img.naturalHeight * scale));

function dropCopy(copy: DisplayCopy | undefined): void {
  if (copy) copy.width = copy.height = 0;
}

const afterFirstFrame = (run: () => void) => requestAnimationFrame(() => setTimeout(run, 0));

// A bitmap element the editor no longer shows gives up its decoded pixels now, not at the next
// garbage collection: each one holds the whole capture decoded (8 MB at 1080p).
function releaseImage(img: HTMLImageElement): void {
  dropCopy(displayCopies.get(img));
  displayCopies.delete(img);
  img.onload = null;
  img.onerror = null;
  img.src = "";
  promptCachePrune();
}

/**
 * Decodes the active screenshot's bitmap. The answer belongs to one screenshot id: while another
 * screenshot's bitmap is still loading, the previous one is not handed out, so it can never be
 * exported, copied or cut into a blur under the new screenshot's id.
 */
export function useScreenshotImage(
  shot: LoadableScreenshot | null | undefined,
  readFile: ReadFile,
  fittedSize?: FittedSize,
): HTMLImageElement | null {
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  // The bitmap last handed to the stage, and the one the stage held at the last commit.
  const latest = useRef<HTMLImageElement | null>(null);
  const shown = useRef<HTMLImageElement | null>(null);
  const id = shot?.id;
  const dataUrl = shot?.dataUrl;
  // Only whether there is a thumbnail picks the route: a live thumbnail after every edit must not
  // read and decode the whole file again (the pixels are the same; each copy costs a full bitmap).
  const thumb = Boolean(shot?.thumbnailDataUrl);
  const path = shot?.originalFilePath;
  const mode = shot?.captureMode;
  const fitted = useRef(fittedSize);
  fitted.current = fittedSize;
  const swapWhenShown = useRef<(() => void) | null>(null);

  useEffect(() => {
    if (!id) {
      latest.current = null;
      setLoaded(null);
      return;
    }
    let cancelled = false;
    const blobs: string[] = [];
    const started: HTMLImageElement[] = [];
    const none = () => {
      if (cancelled) return;
      latest.current = null;
      setLoaded(null);
    };

    const hand = (img: HTMLImageElement) => {
      latest.current = img;
      setLoaded({ id, image: img });
    };

    const swapForCopy = (img: HTMLImageElement, blob: Blob, scale: number) => {
      if (cancelled || latest.current !== img) return;
      const copy = scaledCopy(img, scale);
      if (!copy) return;
      const url = objectUrlOf(blob);
      blobs.push(url);
      const fresh = new Image();
      started.push(fresh);
      fresh.onload = () => {
        if (cancelled || latest.current !== img) return dropCopy(copy);
        displayCopies.set(fresh, copy);
        hand(fresh);
      };
      fresh.onerror = () => dropCopy(copy);
      fresh.src = url;
    };

    const loadUrl = (url: string | undefined, allowFallback: boolean) => {
      const img = new Image();
      started.push(img);
      img.onload = () => {
        if (cancelled) return;
        hand(img);
        const scale = copyScale(img, fitted.current?.() ?? null);
        const blob = scale > COPY_AT_MOST || !url ? null : blobOfUrl(url);
        if (blob) swapWhenShown.current = () => swapForCopy(img, blob, scale);
      };
      img.onerror = (err) => {
        if (cancelled) return;
        if (allowFallback && path) {
          console.warn("Preview URL failed to load, falling back to direct file read:", path);
          void fileRoute().then((ok) => {
            if (!ok) none();
          });
          return;
        }
        console.error("Failed to load screenshot preview:", url, err);
        none();
      };
      img.src = url ?? "";
    };

    // Counts as successful once the blob URL exists.
    const fileRoute = async (): Promise<boolean> => {
      if (!path) return false;
      try {
        const bytes = await readFile(path);
        if (cancelled) return true;
        const url = pngObjectUrl(bytes);
        blobs.push(url);
        loadUrl(url, false);
        return true;
      } catch (err) {
        if (!cancelled) console.warn("Preview file fallback failed:", err);
        return false;
      }
    };

    if (path && thumb) {
      void fileRoute().then((ok) => {
        if (!ok && !cancelled) loadUrl(dataUrl, true);
      });
    } else {
      loadUrl(dataUrl, true);
    }

    return () => {
      cancelled = true;
      // Loads still under way stop; the bitmap on screen stays until its successor has loaded.
      for (const img of started) if (img !== latest.current) releaseImage(img);
      blobs.forEach(revokeObjectUrl);
    };
  }, [id, dataUrl, thumb, path, mode, readFile]);

  // Runs once the stage holds the new bitmap (or none): the one it replaced is let go, and a swap
  // for a copy waits until the frame the stage asked for in this commit is drawn.
  useEffect(() => {
    const prev = shown.current;
    shown.current = loaded?.image ?? null;
    if (prev && prev !== shown.current) releaseImage(prev);
    const swap = swapWhenShown.current;
    swapWhenShown.current = null;
    if (swap) afterFirstFrame(swap);
  }, [loaded]);

  useEffect(
    () => () => {
      if (shown.current) releaseImage(shown.current);
      shown.current = null;
    },
    [],
  );

  return loaded && loaded.id === id ? loaded.image : null;
}

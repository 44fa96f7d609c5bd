import { useEffect, useRef, useState } from "react";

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

// A bitmap element the editor no longer shows gives up its decoded pixels now, not at the next
// garbage collection: each one holds the whole capture decoded (8 MB at 1080p).
function releaseImage(img: HTMLImageElement): void {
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
export function useScreenshotImage(shot: LoadableScreenshot | null | undefined, readFile: ReadFile): HTMLImageElement | null {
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

    const loadUrl = (url: string | undefined, allowFallback: boolean) => {
      const img = new Image();
      started.push(img);
      img.onload = () => {
        if (cancelled) return;
        latest.current = img;
        setLoaded({ id, image: img });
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
        const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: "image/png" }));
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
      blobs.forEach((u) => URL.revokeObjectURL(u));
    };
  }, [id, dataUrl, thumb, path, mode, readFile]);

  // Runs once the stage holds the new bitmap (or none): the one it replaced is let go.
  useEffect(() => {
    const prev = shown.current;
    shown.current = loaded?.image ?? null;
    if (prev && prev !== shown.current) releaseImage(prev);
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

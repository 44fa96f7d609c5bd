// A window closed to the tray keeps its page: what the editor draws for it (the decoded capture,
// the stage's canvases) is let go once the window has stayed hidden a moment, and made again when
// it shows. A capture hides the window for an instant; that must not cost a second decode.
import { useEffect, useState } from "react";
import { afterFirstCardPicture, cardPictureShown, FIRST_CARDS_WAIT_MS } from "../../library/firstCards";

/** How long the page stays hidden before the editor lets go of its drawing. */
export const RELEASE_AFTER_HIDDEN_MS = 3000;

/** False once the page has been hidden for `graceMs`; true again as soon as it shows. */
export function usePageShown(graceMs = RELEASE_AFTER_HIDDEN_MS, doc: Document = document): boolean {
  // A page that starts hidden (a start at login, to the tray) draws nothing until it shows.
  const [shown, setShown] = useState(() => doc.visibilityState !== "hidden");
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const update = () => {
      clearTimeout(timer);
      timer = undefined;
      if (doc.visibilityState !== "hidden") setShown(true);
      else timer = setTimeout(() => setShown(false), graceMs);
    };
    update();
    doc.addEventListener("visibilitychange", update);
    return () => {
      clearTimeout(timer);
      doc.removeEventListener("visibilitychange", update);
    };
  }, [graceMs, doc]);
  return shown;
}

interface Thumbnailed {
  thumbnailDataUrl?: string;
  thumbnailFile?: string;
}

/**
 * The screenshot the editor draws: the open one while the page shows, none once it has stayed
 * hidden; one still waiting for its thumbnail is drawn all the same, as that is made from the stage.
 */
export function useShownScreenshot<T extends Thumbnailed>(shot: T | null | undefined, graceMs = RELEASE_AFTER_HIDDEN_MS, doc: Document = document): T | null {
  const shown = usePageShown(graceMs, doc);
  if (!shot) return null;
  return shown || (!shot.thumbnailDataUrl && !shot.thumbnailFile) ? shot : null;
}

/**
 * A capture restored from the library (it has its thumbnail) waits, once per page, for the first
 * recent card's picture; a new capture (no thumbnail yet, made from the stage) never waits.
 */
export function useCardsFirst<T extends Thumbnailed>(shot: T | null, waitMs = FIRST_CARDS_WAIT_MS): T | null {
  const [released, setReleased] = useState(cardPictureShown);
  const restored = Boolean(shot && (shot.thumbnailDataUrl || shot.thumbnailFile));
  // A new capture ends the wait: its thumbnail, made a moment later, must not take it off the stage.
  const drawnNew = !released && Boolean(shot) && !restored;
  if (drawnNew) setReleased(true);
  useEffect(() => {
    if (released || !restored) return;
    return afterFirstCardPicture(() => setReleased(true), waitMs);
  }, [released, restored, waitMs]);
  return released || !restored ? shot : null;
}

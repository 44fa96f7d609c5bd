// At start the editor restores the latest capture; decoding it and loading the canvas library
// would hold back the recent cards' pictures by a few hundred milliseconds. The cards go first:
// the restored capture is drawn once a card has shown its picture, or after `FIRST_CARDS_WAIT_MS`.

export const FIRST_CARDS_WAIT_MS = 800;

let shown = false;
const waiting = new Set<() => void>();

/** A card's picture has been drawn (or has failed): whatever waited for the cards goes on. */
export function markCardPictureShown(): void {
  if (shown) return;
  shown = true;
  for (const go of [...waiting]) go();
  waiting.clear();
}

export function cardPictureShown(): boolean {
  return shown;
}

/** Calls `go` once a card has shown its picture, or after `waitMs`; answers a cancel. */
export function afterFirstCardPicture(go: () => void, waitMs = FIRST_CARDS_WAIT_MS): () => void {
  if (shown) {
    go();
    return () => {};
  }
  const once = () => {
    clearTimeout(timer);
    waiting.delete(once);
    go();
  };
  const timer = setTimeout(once, waitMs);
  waiting.add(once);
  return () => {
    clearTimeout(timer);
    waiting.delete(once);
  };
}

/** For tests: a page that has not drawn a card yet. */
export function resetFirstCardsForTest(): void {
  shown = false;
  waiting.clear();
}

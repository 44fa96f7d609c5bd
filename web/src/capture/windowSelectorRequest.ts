// A window hotkey taken in outside the workspace asks the capture flow to open the
// window selector. The request is a pending flag, so it is not lost when the event
// fires before the capture flow listens; whoever takes the flag opens the selector once.

export const OPEN_WINDOW_SELECTOR_EVENT = "vorn-open-window-selector";

let pending = false;

/** Marks the request and announces it on the next animation frame. */
export function requestWindowSelector(target: Window = window): void {
  pending = true;
  target.requestAnimationFrame(() => target.dispatchEvent(new Event(OPEN_WINDOW_SELECTOR_EVENT)));
}

/** Takes the pending request: true once per request. */
export function takeWindowSelectorRequest(): boolean {
  const was = pending;
  pending = false;
  return was;
}

/**
 * For the capture flow while it is active: opens a request made before it started
 * listening at once, and later ones when their event arrives. Returns the disposer.
 */
export function watchWindowSelectorRequests(open: () => void, target: Window = window): () => void {
  const onEvent = () => {
    if (takeWindowSelectorRequest()) open();
  };
  target.addEventListener(OPEN_WINDOW_SELECTOR_EVENT, onEvent);
  if (takeWindowSelectorRequest()) open();
  return () => target.removeEventListener(OPEN_WINDOW_SELECTOR_EVENT, onEvent);
}

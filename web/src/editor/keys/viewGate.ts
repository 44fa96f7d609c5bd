// Editor keys must act only while the editor is the view on screen. The main layout keeps the
// toolbar and workspace mounted and hides them while the library or settings view shows, so a
// window-level listener also has to ask whether its element is actually rendered.

export function isElementShown(el: Element | null | undefined): boolean {
  if (!el || !el.isConnected) return false;
  if (el.getClientRects().length === 0) return false;
  const view = el.ownerDocument?.defaultView;
  if (view) {
    const style = view.getComputedStyle(el);
    if (style.visibility === 'hidden' || style.display === 'none') return false;
  }
  return true;
}

/**
 * Whether editor keys may act: the host's `isActiveView` flag (true when the host passes none)
 * and, when an element of the editor is known, that element is shown.
 */
export function editorKeysEnabled(isActiveView: boolean | undefined, el?: Element | null): boolean {
  if (isActiveView === false) return false;
  if (el === undefined) return true;
  return isElementShown(el);
}

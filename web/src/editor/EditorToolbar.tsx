/** Editor toolbar. Placeholder until the toolbar is built. */
export function EditorToolbar() {
  return null;
}

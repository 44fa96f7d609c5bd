/** Editor workspace (canvas, capture flow, bridges). Placeholder until the editor is built. */
export function EditorWorkspace(_props: { isActiveView: boolean }) {
  return <div className="min-h-0 flex-1 bg-surface-elevated" data-placeholder="workspace" />;
}

import { lazy, Suspense, useEffect } from "react";
import { OverlayLinux } from "./OverlayLinux";
import type { QuickEditorComponent, QuickEditorProps } from "./quickEditorSlot";

// The editor draws with the canvas library, which the main page loads only for a capture; an
// overlay page lives for one selection, so it fetches the editor as soon as it starts.
const loadQuickEditor = () => import("./quick");
const LazyQuickAnnotate = lazy(() => loadQuickEditor().then((m) => ({ default: m.QuickAnnotate })));

function QuickEditor(props: QuickEditorProps) {
  return (
    <Suspense fallback={null}>
      <LazyQuickAnnotate {...props} />
    </Suspense>
  );
}

/** The quick-annotate editor of the overlay pages (props: `QuickEditorProps`). */
export const QUICK_EDITOR: QuickEditorComponent = QuickEditor;

/** Root of an overlay window's page. */
export function OverlayApp() {
  useEffect(() => {
    loadQuickEditor().catch((err) => console.warn("Quick editor failed to load:", err));
  }, []);
  return <OverlayLinux quickEditor={QUICK_EDITOR} />;
}

import { useEffect } from "react";
import { lazyModule, useLazyModule } from "../ui/lazyModule";
import { OverlayLinux } from "./OverlayLinux";
import type { QuickEditorComponent, QuickEditorProps } from "./quickEditorSlot";

// The editor draws with the canvas library, which the main page loads only for a capture; an
// overlay page lives for one selection, so it fetches the editor as soon as it starts.
const quickEditor = lazyModule(() => import("./quick"));

function QuickEditor(props: QuickEditorProps) {
  const QuickAnnotate = useLazyModule(quickEditor)?.QuickAnnotate;
  return QuickAnnotate ? <QuickAnnotate {...props} /> : null;
}

/** The quick-annotate editor of the overlay pages (props: `QuickEditorProps`). */
export const QUICK_EDITOR: QuickEditorComponent = QuickEditor;

/** Root of an overlay window's page. */
export function OverlayApp() {
  useEffect(() => {
    quickEditor.load().catch((err) => console.warn("Quick editor failed to load:", err));
  }, []);
  return <OverlayLinux quickEditor={QUICK_EDITOR} />;
}

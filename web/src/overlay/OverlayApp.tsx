import { OverlayLinux } from "./OverlayLinux";
import { QuickAnnotate } from "./quick";
import type { QuickEditorComponent } from "./quickEditorSlot";

/** The quick-annotate editor of the overlay pages (props: `QuickEditorProps`). */
export const QUICK_EDITOR: QuickEditorComponent = QuickAnnotate;

/** Root of an overlay window's page. */
export function OverlayApp() {
  return <OverlayLinux quickEditor={QUICK_EDITOR} />;
}

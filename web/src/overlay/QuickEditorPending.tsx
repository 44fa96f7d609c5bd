import { RegionAdjuster } from "./RegionAdjuster";
import type { QuickEditorProps } from "./quickEditorSlot";

/** Stand-in until the quick-annotate editor lands: shows and adjusts the chosen region. */
export function QuickEditorPending({ region, onRegionChange }: QuickEditorProps) {
  return (
    <div data-quick-editor="" onMouseDown={(e) => e.stopPropagation()}>
      <RegionAdjuster
        region={region}
        bounds={{ width: window.innerWidth, height: window.innerHeight }}
        onRegionChange={(r) => onRegionChange?.(r)}
        showDimLayer
      />
    </div>
  );
}

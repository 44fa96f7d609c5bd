// The place where the quick-annotate editor mounts inside an overlay page. The overlay view
// renders `QUICK_EDITOR` as its frame's child while an edit region exists.
import type { ComponentType } from "react";
import type { Rect } from "./geometry";

export interface QuickEditorCloseOptions {
  /** After Copy: the main window stays where it is ("region-cancelled" {restoreMainWindow: false}). */
  stayInBackground?: boolean;
}

export interface QuickEditorProps {
  /** The region in this overlay's page pixels, monitor-local. */
  region: Rect;
  /** Frozen slice of this monitor as a data URL, stretched over the viewport; null until it arrives. */
  backgroundImage: string | HTMLCanvasElement | null;
  /**
   * The page rectangle that `backgroundImage` holds, stretched over it, while the rest of the
   * slice is still coming (null or absent: all of it, over the viewport): the region can be
   * copied or saved only while it lies inside it.
   */
  backgroundPart?: Rect | null;
  /** Ends the editor; the overlay then emits "region-cancelled" and closes every overlay. */
  onClose: (options?: QuickEditorCloseOptions) => void;
  /**
   * The editor has begun an ending (a Copy, a written save) that closes the session once done,
   * or (false) the ending failed and the editor stays: a capture request meanwhile is the next one.
   */
  onEnding?: (ending: boolean) => void;
  /** Every applied region change; the overlay passes it back as `region`. */
  onRegionChange?: (region: Rect) => void;
}

export type QuickEditorComponent = ComponentType<QuickEditorProps>;

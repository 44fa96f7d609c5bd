// The workspace's capture flow, with what it shows over the workspace: the window selector and
// the bridges of the region and scrolling selections.
import { useMemo } from "react";
import { useCaptureFlow, WindowSelector } from "../capture";
import type { UseWorkspaceCapture } from "../editor/EditorWorkspace";
import { RegionSelectionBridge } from "../overlay/RegionSelectionBridge";
import { ScrollCaptureBridge } from "../scrolling/ScrollCaptureBridge";

// One function for good: the scrolling bridge listens again whenever it is handed another.
const closeNothing = () => {};

export const useWorkspaceCapture: UseWorkspaceCapture = (inputs) => {
  const capture = useCaptureFlow(inputs);
  const { showWindowSelector, cancelWindowSelector, handleWindowSelect, handleRegionSelect } = capture;
  // The same element while nothing in it changed, so a workspace drawn again leaves it be.
  const view = useMemo(
    () => (
      <>
        <WindowSelector isOpen={showWindowSelector} onClose={cancelWindowSelector} onSelect={handleWindowSelect} />
        <RegionSelectionBridge onSelect={handleRegionSelect} />
        <ScrollCaptureBridge onClose={closeNothing} />
      </>
    ),
    [showWindowSelector, cancelWindowSelector, handleWindowSelect, handleRegionSelect],
  );
  return {
    handleCapture: capture.handleCapture,
    handleAnnotationInteraction: capture.handleAnnotationInteraction,
    view,
  };
};

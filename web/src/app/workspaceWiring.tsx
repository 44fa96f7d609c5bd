// The workspace's capture flow, with what it shows over the workspace: the window selector and
// the bridges of the region and scrolling selections.
import { useCaptureFlow, WindowSelector } from "../capture";
import type { UseWorkspaceCapture } from "../editor/EditorWorkspace";
import { RegionSelectionBridge } from "../overlay/RegionSelectionBridge";
import { ScrollCaptureBridge } from "../scrolling/ScrollCaptureBridge";

export const useWorkspaceCapture: UseWorkspaceCapture = (inputs) => {
  const capture = useCaptureFlow(inputs);
  return {
    handleCapture: capture.handleCapture,
    handleAnnotationInteraction: capture.handleAnnotationInteraction,
    view: (
      <>
        <WindowSelector isOpen={capture.showWindowSelector} onClose={capture.cancelWindowSelector} onSelect={capture.handleWindowSelect} />
        <RegionSelectionBridge onSelect={capture.handleRegionSelect} />
        <ScrollCaptureBridge onClose={() => {}} />
      </>
    ),
  };
};

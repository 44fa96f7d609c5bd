// What both editors lay over their image: the annotations, the selected one (with its handles)
// above them and the shape being drawn on top; beside them the popover of the text being typed.
import { Layer } from "react-konva";
import { EditableAnnotationNode } from "../render/EditableAnnotationNode";
import type { Box } from "../render/geometry";
import type { SourceImage } from "../render/RedactionRegion";
import { ReadOnlyAnnotations } from "../render/ReadOnlyAnnotations";
import type { AnnotationTools } from "../tools";

export { PendingTextPopover } from "./PendingTextPopover";

export const ANNOTATIONS_LAYER = "annotations-layer";
export const SELECTION_LAYER = "selection-layer";
export const DRAFT_LAYER = "draft-layer";

export interface AnnotationLayersProps {
  tools: AnnotationTools;
  /** False while the select tool is on: a drag then moves, it draws nothing. */
  showDraft: boolean;
  /** The image under the annotations, which blur and pixelate drafts filter. */
  sourceImage?: SourceImage | null;
  sourceRect?: Box | null;
}

export function AnnotationLayers({ tools, showDraft, sourceImage, sourceRect }: AnnotationLayersProps) {
  const draft = tools.currentAnnotation;
  const drafting = Boolean(draft && showDraft);
  // A layer with nothing on it is not mounted: a mounted one, even hidden, has its canvases
  // cleared on every draw, which allocates them (one for the picture and one for hit tests, each
  // the stage's size); an unmounted layer's canvases are released at once.
  return (
    <>
      {tools.unselectedAnnotations.length > 0 && (
        <Layer name={ANNOTATIONS_LAYER}>
          {tools.unselectedAnnotations.map((a) => (
            <EditableAnnotationNode key={a.id} {...tools.selectableProps(a, false)} />
          ))}
        </Layer>
      )}
      {tools.selectedAnnotation && (
        <Layer name={SELECTION_LAYER}>
          <EditableAnnotationNode key={tools.selectedAnnotation.id} {...tools.selectableProps(tools.selectedAnnotation, true)} />
        </Layer>
      )}
      {drafting && (
        <Layer name={DRAFT_LAYER} listening={false}>
          <ReadOnlyAnnotations annotations={[draft!]} sourceImage={sourceImage} sourceRect={sourceRect} />
        </Layer>
      )}
    </>
  );
}

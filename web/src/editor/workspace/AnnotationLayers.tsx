// What both editors lay over their image: the annotations, the selected one (with its handles)
// above them, the shape being drawn on top, and the popover of the text being typed.
import { Layer } from "react-konva";
import type { Box } from "../render/geometry";
import type { SourceImage } from "../render/RedactionRegion";
import { ReadOnlyAnnotations } from "../render/ReadOnlyAnnotations";
import { TextEditorPopover } from "../text/TextEditorPopover";
import type { AnnotationTools, TextEditorState } from "../tools";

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
  // A layer with nothing on it stays hidden: hidden layers are never drawn, so their canvases
  // (one for the picture and one for hit tests, each the stage's size) hold no pixels.
  return (
    <>
      <Layer visible={tools.unselectedAnnotations.length > 0}>
        {tools.unselectedAnnotations.map((a) => tools.renderSelectableAnnotation(a, false))}
      </Layer>
      <Layer visible={Boolean(tools.selectedAnnotation)}>
        {tools.selectedAnnotation && tools.renderSelectableAnnotation(tools.selectedAnnotation, true)}
      </Layer>
      <Layer listening={false} visible={drafting}>
        {drafting && <ReadOnlyAnnotations annotations={[draft!]} sourceImage={sourceImage} sourceRect={sourceRect} />}
      </Layer>
    </>
  );
}

export function PendingTextPopover({ editor: te }: { editor: TextEditorState }) {
  if (!te.showTextInput || !te.pendingTextScreenPosition) return null;
  return (
    <TextEditorPopover
      screenPosition={te.pendingTextScreenPosition}
      textDraft={te.textDraft}
      setTextDraft={te.setTextDraft}
      fontFamily={te.pendingFontFamily}
      setFontFamily={te.setPendingFontFamily}
      fontSize={te.pendingFontSize}
      setFontSize={te.setPendingFontSize}
      isBold={te.pendingBold}
      setIsBold={te.setPendingBold}
      isItalic={te.pendingItalic}
      setIsItalic={te.setPendingItalic}
      isUnderline={te.pendingUnderline}
      setIsUnderline={te.setPendingUnderline}
      textAlign={te.pendingTextAlign}
      setTextAlign={te.setPendingTextAlign}
      lineHeight={te.pendingLineHeight}
      setLineHeight={te.setPendingLineHeight}
      textInputRef={te.textInputRef}
      onSubmit={te.handleTextSubmit}
      onClose={te.closeTextInput}
    />
  );
}

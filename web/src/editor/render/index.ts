export { ReadOnlyAnnotations, type ReadOnlyAnnotationsProps } from "./ReadOnlyAnnotations";
export { RedactionRegion, type RedactionRegionProps, type RedactionMode, type SourceImage } from "./RedactionRegion";
export { EditableAnnotationNode, type EditableAnnotationNodeProps } from "./EditableAnnotationNode";
export { normalizeBox, speechBubbleGeometry, speechBubblePath, speechTip } from "./geometry";

// The popover of the text being typed, an element over the stage: it needs no canvas code.
import { TextEditorPopover } from "../text/TextEditorPopover";
import type { TextEditorState } from "../tools";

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

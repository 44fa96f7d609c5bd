import { Bold, Check, Italic, TextAlignCenter, TextAlignEnd, TextAlignStart, Underline, X } from "lucide-react";
import type { CSSProperties, Dispatch, FormEvent, KeyboardEvent, ReactNode, RefObject, SetStateAction } from "react";
import { useLayoutEffect, useRef, useState } from "react";
import { TEXT_FONT_FAMILIES, TEXT_FONT_SIZES, TEXT_LINE_HEIGHTS } from "../../model";
import { Tooltip } from "../../ui/Tooltip";
import { fontFamilyLabel, lineHeightLabel, popoverPlacement } from "./placement";

export type TextAlign = "left" | "center" | "right";

export interface TextEditorPopoverProps {
  screenPosition: { x: number; y: number };
  textDraft: string;
  setTextDraft: (v: string) => void;
  fontFamily: string;
  setFontFamily: (v: string) => void;
  fontSize: number;
  setFontSize: (v: number) => void;
  isBold: boolean;
  setIsBold: Dispatch<SetStateAction<boolean>>;
  isItalic: boolean;
  setIsItalic: Dispatch<SetStateAction<boolean>>;
  isUnderline: boolean;
  setIsUnderline: Dispatch<SetStateAction<boolean>>;
  textAlign: TextAlign;
  setTextAlign: (v: TextAlign) => void;
  lineHeight: number;
  setLineHeight: (v: number) => void;
  textInputRef: RefObject<HTMLTextAreaElement | null>;
  onSubmit: () => void;
  onClose: () => void;
}

const ACCENT = "#BC2026";
const INK = "#1B2232";

const selectStyle: CSSProperties = {
  height: 34,
  background: "#ffffff",
  color: INK,
  fontSize: 13,
  fontWeight: 600,
  borderRadius: 7,
  padding: "0 8px",
  border: "none",
};

function ToggleButton(props: { on: boolean; label: string; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      aria-label={props.label}
      aria-pressed={props.on}
      title={props.label}
      onClick={props.onClick}
      style={{
        width: 30,
        height: 30,
        // WebKit's own button padding leaves the icon no room: it is squeezed to a sliver.
        padding: 0,
        flexShrink: 0,
        borderRadius: 7,
        display: "inline-flex",
        alignItems: "center",
        justifyContent: "center",
        background: props.on ? ACCENT : "#ffffff",
        color: props.on ? "#ffffff" : INK,
        border: "none",
      }}
    >
      {props.children}
    </button>
  );
}

const roundButton: CSSProperties = {
  width: 32,
  height: 32,
  padding: 0,
  borderRadius: 9999,
  display: "inline-flex",
  alignItems: "center",
  justifyContent: "center",
  background: "#2c3852",
  color: "#ffffff",
  border: "none",
};

export function TextEditorPopover(p: TextEditorPopoverProps) {
  const formRef = useRef<HTMLFormElement>(null);
  const [height, setHeight] = useState(0);
  useLayoutEffect(() => {
    const el = formRef.current;
    if (!el) return;
    const measure = () => setHeight(el.offsetHeight);
    measure();
    const ro = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    ro?.observe(el);
    window.addEventListener("resize", measure);
    return () => {
      ro?.disconnect();
      window.removeEventListener("resize", measure);
    };
  }, []);
  const place = popoverPlacement(p.screenPosition, { width: window.innerWidth, height: window.innerHeight }, height);

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      p.onSubmit();
    } else if (e.key === "Escape") {
      e.preventDefault();
      p.onClose();
    }
  };
  const onFormSubmit = (e: FormEvent) => {
    e.preventDefault();
    p.onSubmit();
  };

  const alignments: { value: TextAlign; label: string; icon: ReactNode }[] = [
    { value: "left", label: "Align left", icon: <TextAlignStart size={14} /> },
    { value: "center", label: "Align center", icon: <TextAlignCenter size={14} /> },
    { value: "right", label: "Align right", icon: <TextAlignEnd size={14} /> },
  ];

  return (
    <form
      ref={formRef}
      data-testid="text-editor-popover"
      onSubmit={onFormSubmit}
      onMouseDown={(e) => e.stopPropagation()}
      onPointerDown={(e) => e.stopPropagation()}
      style={{
        position: "fixed",
        left: place.left,
        top: place.top,
        width: place.width,
        zIndex: 80,
        display: "flex",
        flexDirection: "column",
        gap: 8,
        padding: 10,
        borderRadius: 12,
        background: "rgba(27, 34, 50, 0.96)",
        border: "1px solid rgba(255, 255, 255, 0.18)",
        boxShadow: "0 18px 42px rgba(17, 24, 39, 0.34)",
        boxSizing: "border-box",
      }}
    >
      <div style={{ display: "grid", gridTemplateColumns: "minmax(0, 1fr) 120px", gap: 8 }}>
        <select
          aria-label="Font family"
          value={p.fontFamily}
          onChange={(e) => p.setFontFamily(e.target.value)}
          style={selectStyle}
        >
          {TEXT_FONT_FAMILIES.map((f) => (
            <option key={f} value={f}>
              {fontFamilyLabel(f)}
            </option>
          ))}
        </select>
        <select
          aria-label="Font size"
          value={String(p.fontSize)}
          onChange={(e) => p.setFontSize(Number(e.target.value))}
          style={selectStyle}
        >
          {!TEXT_FONT_SIZES.includes(p.fontSize) && (
            <option value={String(p.fontSize)} hidden>
              {p.fontSize}px
            </option>
          )}
          {TEXT_FONT_SIZES.map((s) => (
            <option key={s} value={String(s)}>
              {s}px
            </option>
          ))}
        </select>
      </div>
      <div style={{ display: "grid", gridTemplateColumns: "repeat(6, 30px) 90px", gap: 6 }}>
        <ToggleButton on={p.isBold} label="Bold" onClick={() => p.setIsBold((b) => !b)}>
          <Bold size={14} />
        </ToggleButton>
        <ToggleButton on={p.isItalic} label="Italic" onClick={() => p.setIsItalic((b) => !b)}>
          <Italic size={14} />
        </ToggleButton>
        <ToggleButton on={p.isUnderline} label="Underline" onClick={() => p.setIsUnderline((b) => !b)}>
          <Underline size={14} />
        </ToggleButton>
        {alignments.map((a) => (
          <ToggleButton key={a.value} on={p.textAlign === a.value} label={a.label} onClick={() => p.setTextAlign(a.value)}>
            {a.icon}
          </ToggleButton>
        ))}
        <select
          aria-label="Line height"
          value={String(p.lineHeight)}
          onChange={(e) => p.setLineHeight(Number(e.target.value))}
          style={{ ...selectStyle, height: 30, fontSize: 12, fontWeight: 700 }}
        >
          {!TEXT_LINE_HEIGHTS.includes(p.lineHeight) && (
            <option value={String(p.lineHeight)} hidden>
              {lineHeightLabel(p.lineHeight)}
            </option>
          )}
          {TEXT_LINE_HEIGHTS.map((h) => (
            <option key={h} value={String(h)}>
              {lineHeightLabel(h)}
            </option>
          ))}
        </select>
      </div>
      <textarea
        ref={p.textInputRef}
        aria-label="Text"
        placeholder="Text"
        value={p.textDraft}
        onChange={(e) => p.setTextDraft(e.target.value)}
        onKeyDown={onKeyDown}
        style={{
          minHeight: 190,
          resize: "vertical",
          background: "#ffffff",
          color: INK,
          borderRadius: 7,
          border: "none",
          padding: 8,
          fontFamily: p.fontFamily,
          fontSize: p.fontSize,
          fontStyle: p.isItalic ? "italic" : "normal",
          fontWeight: p.isBold ? 700 : 500,
          textDecoration: p.isUnderline ? "underline" : "none",
          textAlign: p.textAlign,
          lineHeight: p.lineHeight,
        }}
      />
      <div style={{ display: "flex", justifyContent: "flex-end", gap: 8 }}>
        <Tooltip label="Cancel text">
          <button type="button" aria-label="Cancel text" onClick={p.onClose} style={roundButton}>
            <X size={16} />
          </button>
        </Tooltip>
        <Tooltip label="Apply text">
          <button type="submit" aria-label="Apply text" style={{ ...roundButton, background: ACCENT }}>
            <Check size={16} />
          </button>
        </Tooltip>
      </div>
    </form>
  );
}

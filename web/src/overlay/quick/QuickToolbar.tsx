import {
  Check,
  ChevronDown,
  Copy,
  RotateCcw,
  Save,
  X,
  type LucideIcon,
} from "lucide-react";
import { useLayoutEffect, useRef, type CSSProperties, type RefObject } from "react";
import { createPortal } from "react-dom";
import type { EditorTool } from "../../model";
import { copyShortcutLabel, saveShortcutLabel, toolKeyLabel, withShortcutHint } from "../../editor/keys/shortcuts";
import { TOOL_ICONS } from "../../editor/toolbar/toolGroups";
import { Tooltip } from "../../ui/Tooltip";
import { useDismissOnOutside } from "../../ui/useDismissOnOutside";
import {
  QUICK_STROKE_WIDTHS,
  QUICK_SWATCHES,
  QUICK_THEME,
  QUICK_TOOLS,
  SAVE_MENU_WIDTH,
  type Size,
  type ToolbarPlacement,
} from "./model";

const ICONS: Partial<Record<EditorTool, LucideIcon>> = TOOL_ICONS;

export interface QuickToolbarProps {
  tool: EditorTool;
  strokeColor: string;
  strokeWidth: number;
  canUndo: boolean;
  canRedo: boolean;
  copying: boolean;
  saving: boolean;
  backgroundLoaded: boolean;
  placement: ToolbarPlacement;
  saveMenu: { left: number; top: number } | null;
  onTool(tool: EditorTool): void;
  onColor(color: string): void;
  onWidth(width: number): void;
  onUndo(): void;
  onRedo(): void;
  onCopy(): void;
  onSave(): void;
  onSaveAs(): void;
  onClose(): void;
  onToggleSaveMenu(button: HTMLButtonElement): void;
  onCloseSaveMenu(): void;
  /** The box's measured size, whole pixels. */
  onMeasure(size: Size): void;
  /** Changes whenever the content may wrap differently. */
  layoutKey: string;
}

const round: CSSProperties = {
  width: 32,
  height: 32,
  minHeight: 32,
  borderRadius: 9999,
  display: "inline-flex",
  alignItems: "center",
  justifyContent: "center",
  background: QUICK_THEME.secondaryLight,
  color: "#ffffff",
  border: "none",
  padding: 0,
  cursor: "pointer",
};

const divider: CSSProperties = { width: 1, alignSelf: "stretch", background: "rgba(255,255,255,0.24)" };

const stop = (e: { stopPropagation(): void }) => e.stopPropagation();

export function QuickToolbar(p: QuickToolbarProps) {
  const box = useRef<HTMLDivElement>(null);
  const optionsButton = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const item = useRef<HTMLButtonElement>(null);
  const onMeasure = useRef(p.onMeasure);
  onMeasure.current = p.onMeasure;

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => {
      const r = el.getBoundingClientRect();
      if (r.width > 0 && r.height > 0) onMeasure.current({ width: Math.ceil(r.width), height: Math.ceil(r.height) });
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [p.layoutKey]);

  const saveBlocked = p.saving || !p.backgroundLoaded;
  const copyBlocked = p.copying || !p.backgroundLoaded;
  const menuOpen = p.saveMenu !== null;

  useDismissOnOutside(menuOpen, [optionsButton, menu] as RefObject<Element | null>[], () => {
    p.onCloseSaveMenu();
  });
  useLayoutEffect(() => {
    if (menuOpen) item.current?.focus();
  }, [menuOpen]);

  const menuKey = (e: React.KeyboardEvent) => {
    if (e.key === "Escape") {
      e.stopPropagation();
      p.onCloseSaveMenu();
      optionsButton.current?.focus();
    }
  };

  return (
    <>
      <div
        ref={box}
        data-testid="quick-toolbar"
        onMouseDown={stop}
        onPointerDown={stop}
        style={{
          position: "fixed",
          left: p.placement.left,
          top: p.placement.top,
          width: p.placement.width,
          maxWidth: "calc(100vw - 24px)",
          maxHeight: p.placement.maxHeight,
          overflowY: "auto",
          zIndex: 60,
          boxSizing: "border-box",
        }}
      >
        <div
          style={{
            display: "flex",
            flexWrap: "wrap",
            alignItems: "center",
            gap: 7,
            padding: 6,
            borderRadius: 18,
            background: "rgba(27, 34, 50, 0.94)",
            border: "1px solid rgba(255,255,255,0.24)",
            boxShadow: "0 18px 42px rgba(17, 24, 39, 0.34)",
            backdropFilter: "blur(12px)",
            width: "100%",
            boxSizing: "border-box",
          }}
        >
          {QUICK_TOOLS.map(({ tool, label }) => {
            const Icon = ICONS[tool]!;
            const key = toolKeyLabel(tool) ?? "";
            const active = p.tool === tool;
            return (
              <Tooltip key={tool} label={label} hotkey={key} placement="below">
                <button
                  type="button"
                  aria-label={`${label} (${key})`}
                  aria-pressed={active}
                  className={active ? "vorn-icon-button active-ring" : "vorn-icon-button"}
                  onClick={() => p.onTool(tool)}
                  style={{
                    ...round,
                    border: "1px solid rgba(255,255,255,0.18)",
                    background: active ? QUICK_THEME.accent : QUICK_THEME.secondaryLight,
                  }}
                >
                  <Icon size={16} color="#ffffff" />
                </button>
              </Tooltip>
            );
          })}
          <span style={divider} />
          {QUICK_SWATCHES.map((c) => (
            <button
              key={c}
              type="button"
              title={c}
              aria-label={c}
              aria-pressed={p.strokeColor === c}
              onClick={() => p.onColor(c)}
              style={{
                width: 26,
                height: 26,
                minHeight: 26,
                flex: "none",
                borderRadius: 9999,
                padding: 0,
                background: c,
                cursor: "pointer",
                boxSizing: "border-box",
                border: p.strokeColor === c ? "2px solid #ffffff" : "1px solid rgba(255,255,255,0.35)",
              }}
            />
          ))}
          <select
            title="Stroke width"
            aria-label="Stroke width"
            value={String(p.strokeWidth)}
            onChange={(e) => p.onWidth(Number(e.target.value))}
            style={{
              height: 30,
              borderRadius: 9999,
              padding: "0 12px",
              appearance: "none",
              WebkitAppearance: "none",
              cursor: "pointer",
              border: "none",
              color: "#ffffff",
              fontWeight: 700,
              fontSize: 12,
              background: QUICK_THEME.secondaryLight,
            }}
          >
            {QUICK_STROKE_WIDTHS.map((w) => (
              <option key={w} value={String(w)} style={{ color: QUICK_THEME.secondary, background: "#ffffff" }}>
                {w}px
              </option>
            ))}
          </select>
          <span style={divider} />
          <Tooltip label="Undo" placement="below">
            <button type="button" aria-label="Undo" disabled={!p.canUndo} onClick={p.onUndo} style={round}>
              <RotateCcw size={16} />
            </button>
          </Tooltip>
          <Tooltip label="Redo" placement="below">
            <button type="button" aria-label="Redo" disabled={!p.canRedo} onClick={p.onRedo} style={round}>
              <RotateCcw size={16} style={{ transform: "scaleX(-1)" }} />
            </button>
          </Tooltip>
          <Tooltip label="Copy" hotkey={copyShortcutLabel()} placement="below" disabled={copyBlocked}>
            <button
              type="button"
              aria-label={withShortcutHint("Copy", copyShortcutLabel())}
              disabled={copyBlocked}
              onClick={p.onCopy}
              style={round}
            >
              <Copy size={16} />
            </button>
          </Tooltip>
          <Tooltip label="Save to Downloads" hotkey={saveShortcutLabel()} placement="below" disabled={saveBlocked}>
            <span style={{ display: "inline-flex" }}>
              <button
                type="button"
                aria-label={withShortcutHint("Save to Downloads", saveShortcutLabel())}
                disabled={saveBlocked}
                onClick={() => {
                  p.onCloseSaveMenu();
                  p.onSave();
                }}
                style={{
                  ...round,
                  width: 34,
                  borderRadius: "9999px 5px 5px 9999px",
                  background: QUICK_THEME.surface,
                  color: QUICK_THEME.secondary,
                }}
              >
                {p.saving ? <Check size={16} /> : <Save size={16} />}
              </button>
              <button
                ref={optionsButton}
                type="button"
                aria-label="Save options"
                aria-haspopup="menu"
                aria-expanded={menuOpen}
                disabled={saveBlocked}
                onClick={(e) => p.onToggleSaveMenu(e.currentTarget)}
                style={{
                  ...round,
                  width: 23,
                  marginLeft: -1,
                  borderRadius: "5px 9999px 9999px 5px",
                  background: QUICK_THEME.surface,
                  color: QUICK_THEME.secondary,
                }}
              >
                <ChevronDown size={13} />
              </button>
            </span>
          </Tooltip>
          <Tooltip label="Close" placement="below">
            <button type="button" aria-label="Close" onClick={() => p.onClose()} style={round}>
              <X size={16} />
            </button>
          </Tooltip>
        </div>
      </div>
      {p.saveMenu &&
        createPortal(
          <div
            ref={menu}
            role="menu"
            aria-label="Save options"
            onMouseDown={stop}
            onPointerDown={stop}
            onKeyDown={menuKey}
            style={{
              position: "fixed",
              left: p.saveMenu.left,
              top: p.saveMenu.top,
              width: SAVE_MENU_WIDTH,
              zIndex: 10001,
              padding: 4,
              borderRadius: 10,
              border: "1px solid rgba(255,255,255,0.2)",
              background: QUICK_THEME.secondary,
              boxShadow: "0 12px 28px rgba(17, 24, 39, 0.38)",
              boxSizing: "border-box",
            }}
          >
            <button
              ref={item}
              type="button"
              role="menuitem"
              disabled={saveBlocked}
              onClick={() => {
                p.onCloseSaveMenu();
                optionsButton.current?.focus();
                p.onSaveAs();
              }}
              style={{
                width: "100%",
                minHeight: 34,
                justifyContent: "flex-start",
                display: "flex",
                alignItems: "center",
                gap: 8,
                padding: "0 10px",
                border: "none",
                borderRadius: 7,
                background: "transparent",
                color: "#ffffff",
                fontSize: 12,
                fontWeight: 600,
                cursor: p.saving ? "wait" : "pointer",
              }}
            >
              <Save size={14} />
              Save As…
            </button>
          </div>,
          document.body,
        )}
    </>
  );
}

import clsx from "clsx";
import type Konva from "konva";
import { Check, ChevronDown, Copy, Download, Ellipsis, Redo2, Save, Trash2, Undo2 } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import type { Annotation, EditorTool } from "../../model";
import { ColorPicker } from "../color/ColorPicker";
import {
  copyShortcutLabel,
  isCopyShortcut,
  isEditableTarget,
  isRedoShortcut,
  isSaveShortcut,
  isUndoShortcut,
  redoShortcutLabel,
  saveShortcutLabel,
  toolKeyLabel,
  undoShortcutLabel,
  withShortcutHint,
} from "../keys/shortcuts";
import { editorKeysEnabled } from "../keys/viewGate";
import { copyScreenshot, deleteWithConfirm, downloadScreenshot, saveScreenshot, withCurrentAnnotations, type ActionDeps, type ScreenshotForActions } from "./actions";
import { isCaptureHotkeyEvent } from "../../hotkeys/hotkeyModel";
import { Tooltip } from "../../ui/Tooltip";
import { useApp } from "../../store";
import { useCaptureHotkeys } from "../../hotkeys/useCaptureHotkeys";
import { LineStylePreview } from "./LineStylePreview";
import {
  fitScale,
  LINE_STYLE_OPTIONS,
  OVERFLOW_TOOLS,
  STROKE_WEIGHTS,
  styleControlFor,
  TOOL_GROUPS,
  TOOLBAR_SIDE_ALLOWANCE,
  TYPE_SIZES,
  type ToolEntry,
} from "./toolGroups";
import { useDismissOnOutside } from "../../ui/useDismissOnOutside";

export interface EditorToolbarProps {
  /** False while the library or settings view shows: the editor keys then do nothing. */
  isActiveView?: boolean;
  /** Collaborators of the output actions, handed in by the app; delete is the store's unless given. */
  deps: ToolbarDeps;
}

export type ToolbarDeps = Omit<ActionDeps, "deleteScreenshot"> & Partial<Pick<ActionDeps, "deleteScreenshot">>;

type Menu = "stroke" | "type" | "more" | null;

function stageOf(ref: unknown): Konva.Stage | null {
  return ((ref as { current?: Konva.Stage | null } | null)?.current ?? null) as Konva.Stage | null;
}

const DARK = { background: "var(--color-secondary)", color: "#ffffff" } as const;

function Rule() {
  return <span aria-hidden="true" className="mx-1 h-6 w-px self-center" style={{ background: "var(--color-surface-border)" }} />;
}

export function EditorToolbar({ isActiveView, deps: given }: EditorToolbarProps) {
  const app = useApp();
  const {
    activeTool,
    setActiveTool,
    strokeColor,
    setStrokeColor,
    strokeWidth,
    setStrokeWidth,
    fontSize,
    setFontSize,
    lineStyle,
    setLineStyle,
    stageRef,
    activeScreenshot,
    annotations,
    canUndo,
    canRedo,
    undo,
    redo,
    deleteScreenshot,
  } = app;
  const hotkeys = useCaptureHotkeys();
  const [saving, setSaving] = useState(false);
  const [copying, setCopying] = useState(false);
  const [menu, setMenu] = useState<Menu>(null);
  const [scale, setScale] = useState(1);

  const barRef = useRef<HTMLDivElement | null>(null);
  const rowRef = useRef<HTMLDivElement | null>(null);
  const strokeRef = useRef<HTMLDivElement | null>(null);
  const typeRef = useRef<HTMLDivElement | null>(null);
  const moreRef = useRef<HTMLDivElement | null>(null);
  const busy = useRef({ saving: false, copying: false });

  const deps: ActionDeps = { deleteScreenshot, ...given };
  const depsRef = useRef(deps);
  depsRef.current = deps;

  const state = useRef({ activeScreenshot, annotations, stageRef, canUndo, canRedo, undo, redo, hotkeys, isActiveView });
  state.current = { activeScreenshot, annotations, stageRef, canUndo, canRedo, undo, redo, hotkeys, isActiveView };

  const doCopy = useCallback(async () => {
    const s = state.current;
    if (!s.activeScreenshot || busy.current.copying) return;
    busy.current.copying = true;
    setCopying(true);
    try {
      await copyScreenshot(
        depsRef.current,
        s.activeScreenshot as unknown as ScreenshotForActions,
        s.annotations as Annotation[],
        stageOf(s.stageRef),
      );
    } finally {
      busy.current.copying = false;
      setCopying(false);
    }
  }, []);

  const doSave = useCallback(async () => {
    const s = state.current;
    if (!s.activeScreenshot || busy.current.saving) return;
    const stage = stageOf(s.stageRef);
    const shot = withCurrentAnnotations(s.activeScreenshot as unknown as ScreenshotForActions, s.annotations as Annotation[]);
    if (!stage) {
      await saveScreenshot(depsRef.current, shot, null);
      return;
    }
    busy.current.saving = true;
    setSaving(true);
    try {
      await saveScreenshot(depsRef.current, shot, stage);
    } finally {
      busy.current.saving = false;
      setSaving(false);
    }
  }, []);

  const doDownload = useCallback(async () => {
    const s = state.current;
    if (!s.activeScreenshot) return;
    const shot = withCurrentAnnotations(s.activeScreenshot as unknown as ScreenshotForActions, s.annotations as Annotation[]);
    await downloadScreenshot(depsRef.current, shot, stageOf(s.stageRef));
  }, []);

  const doDelete = useCallback(async () => {
    await deleteWithConfirm(depsRef.current, state.current.activeScreenshot as unknown as ScreenshotForActions | null);
  }, []);

  // The editor's copy, save, undo and redo keys, while the toolbar is on screen.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isEditableTarget(e.target)) return;
      const s = state.current;
      if (!editorKeysEnabled(s.isActiveView, barRef.current)) return;
      if (isUndoShortcut(e)) {
        e.preventDefault();
        if (s.canUndo) s.undo();
      } else if (isRedoShortcut(e)) {
        e.preventDefault();
        if (s.canRedo) s.redo();
      } else if (isCopyShortcut(e)) {
        e.preventDefault();
        void doCopy();
      } else if (isSaveShortcut(e)) {
        if (isCaptureHotkeyEvent(e, s.hotkeys)) return;
        e.preventDefault();
        void doSave();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [doCopy, doSave]);

  // Menus close on a press outside all three controls, and on Escape.
  useDismissOnOutside(menu !== null, [strokeRef, typeRef, moreRef], () => setMenu(null));

  // The row scales down (never up) to fit the bar.
  const scaleRef = useRef(1);
  useLayoutEffect(() => {
    let frame: number | null = null;
    const measure = () => {
      if (frame !== null) return;
      frame = requestAnimationFrame(() => {
        frame = null;
        const bar = barRef.current;
        const row = rowRef.current;
        if (!bar || !row) return;
        const cs = window.getComputedStyle(bar);
        const inner = bar.clientWidth - (parseFloat(cs.paddingLeft) || 0) - (parseFloat(cs.paddingRight) || 0);
        const next = fitScale(inner - TOOLBAR_SIDE_ALLOWANCE, row.scrollWidth, scaleRef.current);
        if (next !== null) {
          scaleRef.current = next;
          setScale(next);
        }
      });
    };
    measure();
    const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(measure) : null;
    if (barRef.current) ro?.observe(barRef.current);
    if (rowRef.current) ro?.observe(rowRef.current);
    window.addEventListener("resize", measure);
    return () => {
      ro?.disconnect();
      window.removeEventListener("resize", measure);
      if (frame !== null) cancelAnimationFrame(frame);
    };
  }, []);

  const toggleMenu = (m: Exclude<Menu, null>) => setMenu((cur) => (cur === m ? null : m));
  const hasShot = !!activeScreenshot;
  const overflowActive = OVERFLOW_TOOLS.find((t) => t.tool === activeTool);
  const styleControl = styleControlFor(activeTool as EditorTool);

  const toolButton = (t: ToolEntry) => {
    const Icon = t.icon;
    const key = toolKeyLabel(t.tool) ?? "";
    const active = activeTool === t.tool;
    return (
      <Tooltip key={t.tool} label={t.label} hotkey={key} placement="below">
        <button
          type="button"
          data-tool={t.tool}
          aria-label={`${t.label} (${key})`}
          aria-pressed={active}
          className="vorn-tool-button flex h-9 w-9 items-center justify-center rounded-lg"
          style={active ? DARK : undefined}
          onClick={() => setActiveTool(t.tool)}
        >
          <Icon size={18} />
        </button>
      </Tooltip>
    );
  };

  const popover = (children: ReactNode, minWidth: number, align: "right" | "center") => (
    <div
      role="menu"
      className="animate-slideUp absolute z-50 rounded-xl border bg-white p-3 premium-shadow"
      style={{
        top: "calc(100% + 8px)",
        minWidth,
        borderColor: "var(--color-surface-border)",
        ...(align === "right" ? { right: 0 } : { left: "50%", transform: "translateX(-50%)" }),
      }}
    >
      {children}
    </div>
  );

  const OverflowIcon = overflowActive?.icon ?? Ellipsis;
  const moreLabel = overflowActive ? overflowActive.label : "More tools";
  const moreTitle = overflowActive ? `${overflowActive.label} tools` : "More tools";

  return (
    <div
      ref={barRef}
      data-testid="editor-toolbar"
      className="relative z-30 flex h-16 shrink-0 items-center justify-center border-b backdrop-blur"
      style={{ paddingLeft: 32, paddingRight: 32, background: "rgba(255, 255, 255, 0.85)", borderColor: "var(--color-surface-border)" }}
    >
      <div
        ref={rowRef}
        className="flex items-center gap-3"
        style={{
          transform: `scale(${scale})`,
          transformOrigin: "center",
          transition: "transform 180ms cubic-bezier(0.16, 1, 0.3, 1)",
        }}
      >
        <div className="flex h-10 items-center rounded-xl border px-1" style={{ borderColor: "var(--color-surface-border)" }}>
          <Tooltip label="Undo" hotkey={undoShortcutLabel()} placement="below" disabled={!canUndo}>
            <button
              type="button"
              aria-label={withShortcutHint("Undo", undoShortcutLabel())}
              className="vorn-tool-button flex h-8 w-8 items-center justify-center rounded-lg"
              disabled={!canUndo}
              onClick={() => undo()}
            >
              <Undo2 size={16} />
            </button>
          </Tooltip>
          <Tooltip label="Redo" hotkey={redoShortcutLabel()} placement="below" disabled={!canRedo}>
            <button
              type="button"
              aria-label={withShortcutHint("Redo", redoShortcutLabel())}
              className="vorn-tool-button flex h-8 w-8 items-center justify-center rounded-lg"
              disabled={!canRedo}
              onClick={() => redo()}
            >
              <Redo2 size={16} />
            </button>
          </Tooltip>
        </div>

        <div className="flex h-11 items-center rounded-xl border px-1" style={{ borderColor: "var(--color-surface-border)" }}>
          {TOOL_GROUPS.map((group, gi) => (
            <div key={gi} className="flex items-center">
              {gi > 0 && <Rule />}
              {group.map(toolButton)}
            </div>
          ))}
          <Rule />
          <div ref={moreRef} className="relative">
            <Tooltip label={moreLabel} hotkey={overflowActive ? toolKeyLabel(overflowActive.tool) : undefined} placement="below">
              <button
                type="button"
                title={moreTitle}
                aria-label={moreTitle}
                aria-haspopup="menu"
                aria-expanded={menu === "more"}
                className="vorn-tool-button flex h-9 w-9 items-center justify-center rounded-lg"
                style={overflowActive ? DARK : undefined}
                onClick={() => toggleMenu("more")}
              >
                <OverflowIcon size={18} />
              </button>
            </Tooltip>
            {menu === "more" &&
              popover(
                <div className="flex flex-col gap-1">
                  {OVERFLOW_TOOLS.map((t) => {
                    const Icon = t.icon;
                    const active = activeTool === t.tool;
                    return (
                      <button
                        key={t.tool}
                        type="button"
                        role="menuitem"
                        data-tool={t.tool}
                        className="flex items-center gap-2 rounded-lg px-2 py-1.5 text-left text-[13px]"
                        style={active ? DARK : undefined}
                        onClick={() => {
                          setActiveTool(t.tool);
                          setMenu(null);
                        }}
                      >
                        <span className="flex h-7 w-7 items-center justify-center rounded-md border" style={{ borderColor: "var(--color-surface-border)" }}>
                          <Icon size={14} />
                        </span>
                        <span className="flex-1">{t.label}</span>
                        <kbd className="rounded border px-1 text-[10px]" style={{ borderColor: "var(--color-surface-border)" }}>
                          {toolKeyLabel(t.tool)}
                        </kbd>
                      </button>
                    );
                  })}
                </div>,
                160,
                "center",
              )}
          </div>
        </div>

        {styleControl !== "none" && (
          <>
            <ColorPicker value={strokeColor} onChange={setStrokeColor} />
            {styleControl === "type" ? (
              <div ref={typeRef} className="relative">
                <button
                  type="button"
                  title="Type size"
                  aria-expanded={menu === "type"}
                  className="vorn-control flex h-10 items-center gap-2 rounded-xl px-2"
                  onClick={() => toggleMenu("type")}
                >
                  <span className="rounded border px-1 text-[11px] font-semibold" style={{ borderColor: "var(--color-surface-border)" }}>
                    Aa
                  </span>
                  <span className="text-[12px] font-semibold tabular-nums">{fontSize}px</span>
                  <ChevronDown size={14} style={{ transform: menu === "type" ? "rotate(180deg)" : undefined }} />
                </button>
                {menu === "type" &&
                  popover(
                    <>
                      <div className="mb-2 text-[11px] font-semibold">Type Size</div>
                      <div className="grid grid-cols-3 gap-1">
                        {TYPE_SIZES.map((s) => (
                          <button
                            key={s}
                            type="button"
                            title={`${s} px`}
                            className="rounded-lg px-2 py-1 text-[12px]"
                            style={s === fontSize ? DARK : undefined}
                            onClick={() => {
                              setFontSize(s);
                              setMenu(null);
                            }}
                          >
                            {s}
                          </button>
                        ))}
                      </div>
                    </>,
                    200,
                    "right",
                  )}
              </div>
            ) : (
              <div ref={strokeRef} className="relative">
                <button
                  type="button"
                  title="Stroke settings"
                  aria-expanded={menu === "stroke"}
                  className="vorn-control flex h-10 items-center gap-2 rounded-xl px-2"
                  onClick={() => toggleMenu("stroke")}
                >
                  <LineStylePreview color={strokeColor} strokeWidth={strokeWidth} lineStyle={lineStyle} />
                  <span className="text-[12px] font-semibold tabular-nums">{strokeWidth}px</span>
                  <ChevronDown size={14} style={{ transform: menu === "stroke" ? "rotate(180deg)" : undefined }} />
                </button>
                {menu === "stroke" &&
                  popover(
                    <>
                      <div className="mb-2 text-[11px] font-semibold">Weight</div>
                      <div className="mb-3 grid grid-cols-5 gap-1">
                        {STROKE_WEIGHTS.map((w) => (
                          <button
                            key={w}
                            type="button"
                            title={`${w}px`}
                            className="flex h-8 items-center justify-center rounded-lg"
                            style={w === strokeWidth ? { background: "var(--color-surface-elevated)", outline: "1px solid var(--color-accent)" } : undefined}
                            onClick={() => setStrokeWidth(w)}
                          >
                            <span className="rounded-full" style={{ width: Math.max(4, 2 * w), height: Math.max(4, 2 * w), background: "currentColor" }} />
                          </button>
                        ))}
                      </div>
                      <div className="mb-2 text-[11px] font-semibold">Line Style</div>
                      <div className="flex flex-col gap-1">
                        {LINE_STYLE_OPTIONS.map((o) => {
                          const current = o.value === lineStyle;
                          return (
                            <button
                              key={o.value}
                              type="button"
                              data-line-style={o.value}
                              className="flex w-full items-center gap-2 rounded-lg px-2 py-1 text-[12px]"
                              onClick={() => {
                                setLineStyle(o.value);
                                setMenu(null);
                              }}
                            >
                              <span className="flex items-center justify-center rounded border" style={{ width: 52, height: 24, borderColor: "var(--color-surface-border)" }}>
                                <LineStylePreview color={current ? "#1B2232" : strokeColor} strokeWidth={strokeWidth} lineStyle={o.value} />
                              </span>
                              <span className="flex-1 text-left">{o.label}</span>
                              {current && <Check size={14} />}
                            </button>
                          );
                        })}
                      </div>
                    </>,
                    240,
                    "right",
                  )}
              </div>
            )}
            <Rule />
          </>
        )}

        <div className="flex items-center gap-2">
          <Tooltip label="Copy to clipboard" hotkey={copyShortcutLabel()} placement="below" disabled={!hasShot || copying}>
            <button
              type="button"
              aria-label={withShortcutHint("Copy to clipboard", copyShortcutLabel())}
              className="vorn-action-icon-button flex h-10 w-10 items-center justify-center rounded-xl"
              disabled={!hasShot || copying}
              onClick={() => void doCopy()}
            >
              <Copy size={16} />
            </button>
          </Tooltip>
          <Tooltip label="Save" hotkey={saveShortcutLabel()} placement="below" disabled={!hasShot || saving}>
            <button
              type="button"
              aria-label={withShortcutHint("Save", saveShortcutLabel())}
              className="vorn-control vorn-control-dark flex h-10 items-center gap-2 rounded-xl px-3 text-[13px] font-semibold"
              disabled={!hasShot || saving}
              onClick={() => void doSave()}
            >
              <Save size={16} />
              Save
            </button>
          </Tooltip>
          <div className="flex h-10 items-center rounded-xl border px-1" style={{ borderColor: "var(--color-surface-border)" }}>
            <button
              type="button"
              title="Download"
              aria-label="Download"
              className="vorn-tool-button flex h-8 w-8 items-center justify-center rounded-lg"
              disabled={!hasShot}
              onClick={() => void doDownload()}
            >
              <Download size={16} />
            </button>
            <button
              type="button"
              title="Delete"
              aria-label="Delete"
              className={clsx("vorn-tool-button flex h-8 w-8 items-center justify-center rounded-lg hover:text-red-600")}
              disabled={!hasShot}
              onClick={() => void doDelete()}
            >
              <Trash2 size={16} />
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}

export default EditorToolbar;

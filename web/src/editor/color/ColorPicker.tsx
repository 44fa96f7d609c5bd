import clsx from "clsx";
import { Check, ChevronDown, Plus, X } from "lucide-react";
import { useEffect, useRef, useState, type DragEvent } from "react";
import { HexColorInput, HexColorPicker } from "react-colorful";
import { Tooltip } from "../../ui/Tooltip";
import {
  isPresetSaved,
  loadPresets,
  movePreset,
  persistPresets,
  removePreset,
  savePreset,
  withHashPrefix,
  type PresetStorage,
} from "./presets";
import { useDismissOnOutside } from "../../ui/useDismissOnOutside";

export interface ColorPickerProps {
  value: string;
  onChange: (color: string) => void;
}

function pageStorage(): PresetStorage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function ColorPicker({ value, onChange }: ColorPickerProps) {
  const current = withHashPrefix(value);
  const shown = current.toUpperCase();
  const [open, setOpen] = useState(false);
  const [presets, setPresets] = useState<string[]>([]);
  const [dragged, setDragged] = useState<string | null>(null);
  const [dropTarget, setDropTarget] = useState<string | null>(null);
  const rootRef = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    const list = loadPresets(pageStorage());
    setPresets(list);
    persistPresets(pageStorage(), list);
  }, []);

  const change = (next: string[]) => {
    setPresets(next);
    persistPresets(pageStorage(), next);
  };

  useDismissOnOutside(open, [rootRef], () => setOpen(false));

  const saved = isPresetSaved(presets, current);
  const endDrag = () => {
    setDragged(null);
    setDropTarget(null);
  };

  return (
    <div ref={rootRef} className="relative" data-testid="color-picker">
      <Tooltip label="Color" placement="below">
        <button
          type="button"
          aria-label="Color"
          aria-expanded={open}
          onClick={() => setOpen((o) => !o)}
          className="vorn-control flex h-10 items-center gap-2 rounded-xl px-2"
        >
          <span
            data-testid="color-swatch"
            className="inline-block rounded-md border border-black/10"
            style={{ width: 24, height: 24, background: current }}
          />
          <span className="font-mono" style={{ fontSize: 12, fontWeight: 600 }}>
            {shown}
          </span>
          <ChevronDown
            size={14}
            style={{ transform: open ? "rotate(180deg)" : undefined, transition: "transform 150ms" }}
          />
        </button>
      </Tooltip>
      {open && (
        <div
          role="dialog"
          aria-label="Color picker"
          className="animate-slideUp absolute right-0 rounded-2xl border border-black/10 bg-white p-3 premium-shadow"
          style={{ top: "calc(100% + 8px)", width: 280, zIndex: 50 }}
        >
          <div className="mb-3 flex items-center gap-3">
            <span className="inline-block rounded-lg border border-black/10" style={{ width: 36, height: 36, background: current }} />
            <div className="flex flex-col">
              <span className="text-[11px] text-[var(--color-text-muted)]">Selected</span>
              <span className="font-mono text-[13px] font-semibold">{shown}</span>
            </div>
          </div>
          <div className="modern-color-picker mb-3">
            <HexColorPicker color={current} onChange={onChange} />
          </div>
          <label htmlFor="toolbar-color-input" className="mb-1 block text-[11px] font-semibold">
            Hex Value
          </label>
          <HexColorInput
            id="toolbar-color-input"
            color={current}
            onChange={onChange}
            prefixed
            alpha={false}
            className="mb-3 w-full rounded-lg border border-black/10 px-2 py-1 font-mono text-[13px]"
          />
          <div className="mb-2 flex items-center justify-between">
            <div className="flex flex-col">
              <span className="text-[11px] font-semibold">Saved Colors</span>
              <span className="text-[10px] text-[var(--color-text-muted)]">Drag to reorder</span>
            </div>
            <Tooltip label={saved ? "Color already saved" : "Save current color"}>
              <button
                type="button"
                disabled={saved}
                onClick={() => change(savePreset(presets, current))}
                className="vorn-control flex items-center gap-1 rounded-lg px-2 py-1 text-[12px]"
              >
                {saved ? <Check size={12} /> : <Plus size={12} />}
                {saved ? "Saved" : "Save"}
              </button>
            </Tooltip>
          </div>
          {presets.length > 0 ? (
            <div className="flex flex-wrap gap-2" data-testid="saved-presets">
              {presets.map((c, i) => {
                const isCurrent = c === current.toLowerCase();
                return (
                  <div
                    key={`${c}-${i}`}
                    className={clsx("saved-preset-squircle group relative", {
                      dragging: dragged === c,
                      "drop-target": dragged !== null && dropTarget === c && dragged !== c,
                    })}
                    draggable
                    onDragStart={(e: DragEvent) => {
                      e.dataTransfer?.setData("text/plain", c);
                      setDragged(c);
                      setDropTarget(c);
                    }}
                    onDragEnter={(e: DragEvent) => {
                      e.preventDefault();
                      if (dragged !== null && c !== dragged) setDropTarget(c);
                    }}
                    onDragOver={(e: DragEvent) => {
                      e.preventDefault();
                      if (dragged !== null && c !== dragged) setDropTarget(c);
                    }}
                    onDrop={(e: DragEvent) => {
                      e.preventDefault();
                      if (dragged !== null) change(movePreset(presets, dragged, c));
                      endDrag();
                    }}
                    onDragEnd={endDrag}
                    style={{
                      cursor: "grab",
                      opacity: dragged === c ? 0.55 : 1,
                      transform: dragged === c ? "scale(0.94)" : dropTarget === c && dragged !== c && dragged !== null ? "scale(1.06)" : isCurrent ? "scale(1.04)" : undefined,
                    }}
                  >
                    <Tooltip label={c.toUpperCase()}>
                      <button
                        type="button"
                        aria-label={c.toUpperCase()}
                        data-color={c}
                        onClick={() => onChange(c)}
                        className="block rounded-[10px]"
                        style={{
                          width: 32,
                          height: 32,
                          background: c,
                          border: isCurrent ? "2px solid var(--color-accent)" : "1px solid rgba(0,0,0,0.1)",
                        }}
                      />
                    </Tooltip>
                    <button
                      type="button"
                      aria-label={`Remove ${c.toUpperCase()}`}
                      title={`Remove ${c.toUpperCase()}`}
                      onClick={(e) => {
                        e.stopPropagation();
                        change(removePreset(presets, c));
                      }}
                      className="absolute -right-1 -top-1 hidden h-4 w-4 items-center justify-center rounded-full bg-white shadow group-hover:flex"
                    >
                      <X size={10} />
                    </button>
                  </div>
                );
              })}
            </div>
          ) : (
            <div className="rounded-lg border border-dashed border-black/20 p-3 text-center text-[12px] text-[var(--color-text-muted)]">
              Save colors you use often and they will show up here.
            </div>
          )}
        </div>
      )}
    </div>
  );
}

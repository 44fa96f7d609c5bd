import { isValidElement, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { clsx } from "clsx";

export type TooltipPlacement = "above" | "below";

export interface TooltipProps {
  children: ReactNode;
  label?: string;
  hotkey?: string;
  text?: string;
  placement?: TooltipPlacement;
  className?: string;
  disabled?: boolean;
}

/** `text` when given, else "label (hotkey)", else the label. */
export function tooltipText({ label, hotkey, text }: Pick<TooltipProps, "label" | "hotkey" | "text">): string {
  if (text) return text;
  if (hotkey) return `${label ?? ""} (${hotkey})`;
  return label ?? "";
}

/** The tooltip's own `disabled`, else the child's `disabled`, else its `aria-disabled`. */
export function isTooltipChildDisabled(disabled: boolean | undefined, child: ReactNode): boolean {
  if (disabled !== undefined) return disabled;
  if (!isValidElement(child)) return false;
  const props = child.props as { disabled?: unknown; "aria-disabled"?: unknown };
  if (props.disabled !== undefined) return props.disabled === true || props.disabled === "true";
  const aria = props["aria-disabled"];
  return aria === true || aria === "true";
}

const GAP_PX = 6;

/** Hover and focus label drawn on the page's body, above canvases and scroll areas. */
export function Tooltip({ children, label, hotkey, text, placement = "above", className, disabled }: TooltipProps) {
  const box = useRef<HTMLSpanElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  const content = tooltipText({ label, hotkey, text });
  const childDisabled = isTooltipChildDisabled(disabled, children);

  const show = () => {
    const rect = box.current?.getBoundingClientRect();
    if (!rect) return;
    setPos({
      left: rect.left + rect.width / 2,
      top: placement === "above" ? rect.top - GAP_PX : rect.bottom + GAP_PX,
    });
  };
  const hide = () => setPos(null);

  return (
    <span
      ref={box}
      className={clsx("relative inline-flex", className)}
      onPointerEnter={show}
      onPointerLeave={hide}
      onFocus={show}
      onBlur={hide}
    >
      {children}
      {childDisabled && <span className="absolute inset-0 cursor-not-allowed" data-tooltip-shield />}
      {pos &&
        content &&
        createPortal(
          <div
            role="tooltip"
            className="pointer-events-none fixed whitespace-nowrap rounded-md bg-secondary px-2 py-1 text-[11px] font-semibold text-white shadow-md"
            style={{
              left: pos.left,
              top: pos.top,
              zIndex: 10000,
              transform: placement === "above" ? "translate(-50%, -100%)" : "translate(-50%, 0)",
            }}
          >
            {content}
          </div>,
          document.body,
        )}
    </span>
  );
}

import { dashForLineStyle } from "../../model";

export interface LineStylePreviewProps {
  color: string;
  strokeWidth: number;
  lineStyle: string;
}

export function LineStylePreview({ color, strokeWidth, lineStyle }: LineStylePreviewProps) {
  const dash = dashForLineStyle(lineStyle);
  return (
    <svg width={40} height={12} viewBox="0 0 40 12" aria-hidden="true">
      <line
        x1={4}
        y1={6}
        x2={36}
        y2={6}
        stroke={color}
        strokeWidth={Math.max(2, strokeWidth)}
        strokeLinecap="round"
        strokeDasharray={dash ? dash.join(" ") : undefined}
      />
    </svg>
  );
}

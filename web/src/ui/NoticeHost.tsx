import { useEffect, useRef, useSyncExternalStore, type KeyboardEvent } from "react";
import { notices as pageNotices, type NoticeQueue } from "./notices";

/**
 * Draws the first waiting notice as the page's modal dialog: the page behind it is covered (a
 * capture that arrives meanwhile shows through), and Enter or Escape answer it.
 */
export function NoticeHost({ queue = pageNotices }: { queue?: NoticeQueue }) {
  const list = useSyncExternalStore(
    (cb) => queue.subscribe(cb),
    () => queue.current(),
  );
  const notice = list[0] ?? null;
  const ok = useRef<HTMLButtonElement | null>(null);

  useEffect(() => {
    if (notice) ok.current?.focus();
  }, [notice]);

  if (!notice) return null;
  const onKeyDown = (e: KeyboardEvent) => {
    // The keys are the dialog's: an overlay's Escape must not cancel the selection behind it.
    e.stopPropagation();
    if (e.key === "Escape") {
      e.preventDefault();
      notice.answer(notice.kind === "notice");
    } else if (e.key === "Enter") {
      e.preventDefault();
      notice.answer(true);
    }
  };
  const titleId = `notice-title-${notice.id}`;
  const textId = `notice-text-${notice.id}`;
  return (
    <div
      key={notice.id}
      className="fixed inset-0 z-[2147483647] flex items-center justify-center bg-black/30"
      data-testid="notice-backdrop"
      onMouseDown={(e) => e.stopPropagation()}
      onMouseUp={(e) => e.stopPropagation()}
      onContextMenu={(e) => e.stopPropagation()}
    >
      <div
        role={notice.kind === "notice" ? "alertdialog" : "dialog"}
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={textId}
        data-testid="notice-dialog"
        data-kind={notice.kind}
        className="w-[420px] max-w-[90vw] rounded-lg border border-surface-border bg-surface p-5 text-text shadow-xl"
        onKeyDown={onKeyDown}
      >
        <h2 id={titleId} className="mb-2 text-[15px] font-semibold" data-testid="notice-title">
          {notice.title}
        </h2>
        <p id={textId} className="mb-4 whitespace-pre-wrap break-words text-[13px]" data-testid="notice-text">
          {notice.text}
        </p>
        <div className="flex justify-end gap-2">
          {notice.kind === "question" && (
            <button type="button" className="rounded border border-surface-border px-3 py-1 text-[13px]" onClick={() => notice.answer(false)}>
              Cancel
            </button>
          )}
          <button
            ref={ok}
            type="button"
            data-testid="notice-ok"
            className="rounded bg-secondary px-3 py-1 text-[13px] text-white"
            onClick={() => notice.answer(true)}
          >
            OK
          </button>
        </div>
      </div>
    </div>
  );
}

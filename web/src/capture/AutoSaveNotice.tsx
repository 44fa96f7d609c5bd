// The main window's notice of a failed auto-save, above whichever view shows.
import { useEffect, useState } from "react";
import { AUTO_SAVE_FAILED_EVENT, type AutoSaveFailure } from "./autoSave";

/** Tells, until dismissed, why the last auto-save failed: the folder and the reason. */
export function AutoSaveNotice() {
  const [failure, setFailure] = useState<AutoSaveFailure | null>(null);
  useEffect(() => {
    const onFailure = (e: Event) => setFailure((e as CustomEvent<AutoSaveFailure>).detail);
    window.addEventListener(AUTO_SAVE_FAILED_EVENT, onFailure);
    return () => window.removeEventListener(AUTO_SAVE_FAILED_EVENT, onFailure);
  }, []);
  if (!failure) return null;
  return (
    <div role="alert" data-testid="auto-save-failure" className="flex shrink-0 items-start gap-3 bg-error px-6 py-2 text-[13px] font-semibold text-white">
      <span className="min-w-0 flex-1 break-words">
        {`Auto-save could not save to ${failure.folder}: ${failure.reason}. The capture is kept in the library.`}
      </span>
      <button type="button" className="min-h-0 shrink-0 px-2 py-0.5 text-white underline" onClick={() => setFailure(null)}>
        Dismiss
      </button>
    </div>
  );
}

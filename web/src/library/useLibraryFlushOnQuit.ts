// Before the program quits, the native side asks the main window's page to write its pending
// library save, and waits (briefly) for the answer, so the newest capture or edit is not lost.
import { useEffect } from "react";
import { invoke, subscribe } from "../shell";
import { waitForLibraryIdle } from "./screenshotLibrary";

export const FLUSH_LIBRARY_EVENT = "vorn-flush-library";

/** The store writes at once on "pagehide"; then wait for that save and answer the native side. */
export async function flushLibraryForQuit(target: Window = window): Promise<void> {
  try {
    target.dispatchEvent(new Event("pagehide"));
    await waitForLibraryIdle();
  } finally {
    await invoke("library_flushed").catch((err) => console.warn("Failed to confirm the library flush:", err));
  }
}

export function useLibraryFlushOnQuit(): void {
  useEffect(() => {
    const sub = subscribe(FLUSH_LIBRARY_EVENT, () => {
      void flushLibraryForQuit();
    });
    return sub.dispose;
  }, []);
}

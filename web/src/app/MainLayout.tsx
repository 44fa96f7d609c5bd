import { useCallback, useEffect, useRef, useState } from "react";
import { Sidebar } from "../layout/Sidebar";
import { LibraryView } from "../layout/LibraryView";
import { SettingsView } from "../settings/SettingsView";
import { EditorToolbar } from "../editor/EditorToolbar";
import { EditorWorkspace } from "../editor/EditorWorkspace";
import { useApp } from "../store";
import { bringToFront, convertFileSrc, getCurrentWindow, invoke, subscribe } from "../shell";
import { withCaptureBytes } from "../shell/bytes";
import { reportDiagnosticEvent } from "../diagnostics/reportDiagnosticEvent";
import { requestWindowSelector } from "../capture/windowSelectorRequest";
import { intakeCaptureResult, intakeScreenshotEvent, type IntakeDeps, type MainView } from "./mainLayoutIntake";

/** Page event through which a finished scrolling capture reaches the main window. */
export const SCREENSHOT_CAPTURED_EVENT = "screenshot-captured";

function restoreMainWindow(): void {
  try {
    bringToFront(getCurrentWindow()).catch((err) => console.warn("Failed to restore main window after capture:", err));
  } catch (err) {
    console.warn("Failed to restore main window after capture:", err);
  }
}

function timeOfDay(ms: number): string {
  return new Date(ms).toLocaleTimeString();
}

/** The sidebar beside the workspace, library or settings view. */
export function MainLayout() {
  const [view, setView] = useState<MainView>("workspace");
  const { screenshots, setActiveScreenshot, addScreenshot, setCaptureMode } = useApp();
  const latest = useRef({ screenshots, setActiveScreenshot, addScreenshot, setCaptureMode });
  latest.current = { screenshots, setActiveScreenshot, addScreenshot, setCaptureMode };

  const inWorkspace = view === "workspace";

  useEffect(() => {
    if (inWorkspace) return;
    let active = true;
    const deps: IntakeDeps = {
      addScreenshot: (s) => latest.current.addScreenshot(s),
      showWorkspace: () => {
        setView("workspace");
        restoreMainWindow();
      },
      assetUrl: convertFileSrc,
      objectUrl: (bytes) => URL.createObjectURL(new Blob([bytes as BlobPart], { type: "image/png" })),
      newId: () => crypto.randomUUID(),
      now: () => Date.now(),
      timeOfDay,
    };

    const handleHotkey = (mode: unknown) => {
      const text = String(mode);
      latest.current.setCaptureMode(text);
      let call: Promise<unknown> | null = null;
      switch (text) {
        case "fullscreen":
        case "monitor":
          call = invoke("capture_screen", { mode: text, copyToCb: true, restoreWindow: true })
            .then(withCaptureBytes)
            .then((result) => {
              intakeCaptureResult(result, text, deps);
            });
          break;
        case "region":
          call = invoke("start_region_selection");
          break;
        case "scrolling":
          call = invoke("start_scrolling_selection");
          break;
        case "window":
          setView("workspace");
          requestWindowSelector();
          break;
      }
      call?.catch((err) => {
        reportDiagnosticEvent("capture_failed");
        console.error(`Failed to handle ${text} shortcut outside workspace:`, err);
      });
    };

    const subs = [
      subscribe<unknown>("shortcut-triggered", (e) => handleHotkey(e.payload)),
      subscribe<unknown>("native-screenshot-captured", (e) => {
        withCaptureBytes(e.payload).then(
          (payload) => intakeCaptureResult(payload, "native-selector", deps),
          (err) => console.warn("Capture bytes could not be fetched outside workspace:", err),
        );
      }),
    ];
    const onPageEvent = (e: Event) => {
      intakeScreenshotEvent((e as CustomEvent).detail, deps);
    };
    window.addEventListener(SCREENSHOT_CAPTURED_EVENT, onPageEvent);

    Promise.all(subs.map((s) => s.ready)).then((ok) => {
      if (!active || !ok.every(Boolean)) return;
      invoke<string | null>("take_initial_capture_mode").then(
        (mode) => {
          if (active && typeof mode === "string" && mode !== "") handleHotkey(mode);
        },
        (err) => console.warn("Failed to take initial capture mode:", err),
      );
    });

    return () => {
      active = false;
      for (const s of subs) s.dispose();
      window.removeEventListener(SCREENSHOT_CAPTURED_EVENT, onPageEvent);
    };
  }, [inWorkspace]);

  const openWorkspace = useCallback(() => setView("workspace"), []);
  const openScreenshot = useCallback((id: string) => {
    const found = latest.current.screenshots.find((s) => s.id === id) ?? null;
    latest.current.setActiveScreenshot(found);
    setView("workspace");
  }, []);

  return (
    <div className="flex min-h-0 flex-1 overflow-hidden" data-view={view}>
      <Sidebar
        onOpenSettings={() => setView("settings")}
        onOpenLibrary={() => setView("library")}
        onOpenWorkspace={openWorkspace}
        isLibraryOpen={view === "library"}
      />
      <div className="flex min-w-0 flex-1 flex-col overflow-hidden">
        <div className="flex min-h-0 flex-1 flex-col" style={inWorkspace ? undefined : { display: "none" }}>
          <EditorToolbar isActiveView={inWorkspace} />
          <EditorWorkspace isActiveView={inWorkspace} />
        </div>
        {view === "settings" && <SettingsView onClose={openWorkspace} />}
        {view === "library" && <LibraryView onOpenScreenshot={openScreenshot} onStartCapture={openWorkspace} />}
      </div>
    </div>
  );
}

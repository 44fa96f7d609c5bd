import { useCallback, useEffect, useRef, useState } from "react";
import { Sidebar } from "../layout/Sidebar";
import { LibraryView } from "../layout/LibraryView";
import { SettingsView } from "../settings/SettingsView";
import { EditorToolbar } from "../editor/EditorToolbar";
import { EditorWorkspace } from "../editor/EditorWorkspace";
import { toolbarDeps } from "./toolbarDeps";
import { useWorkspaceCapture } from "./workspaceWiring";
import { useApp } from "../store";
import { bringToFront, convertFileSrc, getCurrentWindow, invoke, subscribe } from "../shell";
import { parkBytes, withCaptureBytes } from "../shell/bytes";
import { readCaptureSettings } from "../editor/export/captureSettings";
import { capturePlatformProfile } from "../store/platformProfile";
import { autoSaveCapture } from "../capture/autoSave";
import { AutoSaveNotice } from "../capture/AutoSaveNotice";
import { captureThumbnail } from "../capture/captureThumbnail";
import { endStaleSuspension } from "../settings/grabSuspension";
import { reportDiagnosticEvent } from "../diagnostics/reportDiagnosticEvent";
import { requestWindowSelector } from "../capture/windowSelectorRequest";
import { claimLibraryFile } from "../library/screenshotLibrary";
import { intakeCaptureResult, intakeScreenshotEvent, type IntakeDeps, type MainView } from "./mainLayoutIntake";
import { pngObjectUrl } from "../shell/objectUrls";
import { useLibraryKept } from "./useLibraryKept";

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

const autoSaveDeps = { invoke: (name: string, args?: Record<string, unknown>) => invoke(name, args ?? {}), readCaptureSettings, parkBytes };

const OUT_OF_SIGHT = { visibility: "hidden" } as const;

/** The sidebar beside the workspace, library or settings view. */
export function MainLayout() {
  const [view, setView] = useState<MainView>("workspace");
  const { screenshots, setActiveScreenshot, addScreenshot, setCaptureMode, updateScreenshotThumbnail } = useApp();
  const latest = useRef({ screenshots, setActiveScreenshot, addScreenshot, setCaptureMode, updateScreenshotThumbnail });
  latest.current = { screenshots, setActiveScreenshot, addScreenshot, setCaptureMode, updateScreenshotThumbnail };

  const inWorkspace = view === "workspace";
  const inLibrary = view === "library";
  const libraryKept = useLibraryKept(inLibrary);

  // A reload while a binding was being recorded left our own grabs released: they come back now.
  useEffect(() => {
    void endStaleSuspension();
  }, []);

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
      objectUrl: pngObjectUrl,
      newId: () => crypto.randomUUID(),
      now: () => Date.now(),
      timeOfDay,
      platform: capturePlatformProfile.platform,
      autoSave: (record, bytes) => void autoSaveCapture(autoSaveDeps, record, bytes),
      thumbnail: captureThumbnail,
      updateThumbnail: (id, url) => latest.current.updateScreenshotThumbnail(id, url),
      claimLibraryFile,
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
        isLibraryOpen={inLibrary}
      />
      <div className="flex min-w-0 flex-1 flex-col overflow-hidden">
        <AutoSaveNotice />
        <div className="relative flex min-h-0 flex-1 flex-col">
          {/* Out of sight, the editor keeps its place and size: leaving it and coming back lays out
              and draws none of it again (its stage, its layers, a large capture). */}
          <div className="flex min-h-0 flex-1 flex-col" style={inWorkspace ? undefined : OUT_OF_SIGHT}>
            <EditorToolbar isActiveView={inWorkspace} deps={toolbarDeps} />
            <EditorWorkspace isActiveView={inWorkspace} useCapture={useWorkspaceCapture} />
          </div>
          {/* Kept out of sight, the library takes no clicks, no focus and is not read out: hidden
              visibility does all three (`inert` as well would restyle every card on each open). */}
          {libraryKept && (
            <div className="absolute inset-0 flex min-h-0 flex-col" style={inLibrary ? undefined : OUT_OF_SIGHT} aria-hidden={inLibrary ? undefined : true}>
              <LibraryView onOpenScreenshot={openScreenshot} onStartCapture={openWorkspace} shown={inLibrary} />
            </div>
          )}
          {view === "settings" && (
            <div className="absolute inset-0 flex min-h-0 flex-col">
              <SettingsView onClose={openWorkspace} />
            </div>
          )}
        </div>
      </div>
    </div>
  );
}

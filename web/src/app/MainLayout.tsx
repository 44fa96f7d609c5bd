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
import { readFile } from "../shell/fs";
import { readCaptureSettings } from "../editor/export/captureSettings";
import { THUMBNAIL_WIDTH } from "../model/constants";
import { encodeAndRelease, scaledCanvas } from "../ui/scaledCanvas";
import { capturePlatformProfile } from "../store/platformProfile";
import { AUTO_SAVE_FAILED_EVENT, autoSaveCapture, type AutoSaveFailure } from "../capture/autoSave";
import type { NewScreenshot } from "../model/screenshot";
import { endStaleSuspension } from "../settings/grabSuspension";
import { reportDiagnosticEvent } from "../diagnostics/reportDiagnosticEvent";
import { requestWindowSelector } from "../capture/windowSelectorRequest";
import { claimLibraryFile } from "../library/screenshotLibrary";
import { intakeCaptureResult, intakeScreenshotEvent, type IntakeDeps, type MainView } from "./mainLayoutIntake";
import { pngObjectUrl } from "../shell/objectUrls";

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

/** A picture of the record's image at thumbnail width, drawn off the editor's stage. */
async function thumbnailOf(record: NewScreenshot, bytes: Uint8Array | null): Promise<string | null> {
  const data = bytes ?? (record.originalFilePath ? await readFile(record.originalFilePath) : null);
  if (!data) return null;
  const blob = new Blob([data as BlobPart], { type: "image/png" });
  const bitmap = await createImageBitmap(blob);
  try {
    const scale = Math.min(1, THUMBNAIL_WIDTH / bitmap.width);
    const canvas = scaledCanvas(bitmap, Math.round(bitmap.width * scale), Math.round(bitmap.height * scale));
    if (!canvas) return null;
    const url = encodeAndRelease(canvas, "image/png");
    return url.startsWith("data:image/") ? url : null;
  } finally {
    bitmap.close();
  }
}

/** Tells, until dismissed, why the last auto-save failed: the folder and the reason. */
function AutoSaveNotice() {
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

const HIDDEN_EDITOR = { visibility: "hidden" } as const;

/** The sidebar beside the workspace, library or settings view. */
export function MainLayout() {
  const [view, setView] = useState<MainView>("workspace");
  const { screenshots, setActiveScreenshot, addScreenshot, setCaptureMode, updateScreenshotThumbnail } = useApp();
  const latest = useRef({ screenshots, setActiveScreenshot, addScreenshot, setCaptureMode, updateScreenshotThumbnail });
  latest.current = { screenshots, setActiveScreenshot, addScreenshot, setCaptureMode, updateScreenshotThumbnail };

  const inWorkspace = view === "workspace";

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
      thumbnail: thumbnailOf,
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
        isLibraryOpen={view === "library"}
      />
      <div className="flex min-w-0 flex-1 flex-col overflow-hidden">
        <AutoSaveNotice />
        <div className="relative flex min-h-0 flex-1 flex-col">
          {/* Out of sight, the editor keeps its place and size: leaving it and coming back lays out
              and draws none of it again (its stage, its layers, a large capture). */}
          <div className="flex min-h-0 flex-1 flex-col" style={inWorkspace ? undefined : HIDDEN_EDITOR}>
            <EditorToolbar isActiveView={inWorkspace} deps={toolbarDeps} />
            <EditorWorkspace isActiveView={inWorkspace} useCapture={useWorkspaceCapture} />
          </div>
          {!inWorkspace && (
            <div className="absolute inset-0 flex min-h-0 flex-col">
              {view === "settings" && <SettingsView onClose={openWorkspace} />}
              {view === "library" && <LibraryView onOpenScreenshot={openScreenshot} onStartCapture={openWorkspace} />}
            </div>
          )}
        </div>
      </div>
    </div>
  );
}

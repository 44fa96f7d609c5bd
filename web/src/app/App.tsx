import { useEffect, useState } from "react";
import { AppProvider } from "../store";
import { getCurrentWindowLabel, isOverlayLabel } from "../shell";
import { OverlayApp } from "../overlay/OverlayApp";
import { TitleBar } from "../layout/TitleBar";
import { UpdateBanner } from "../layout/UpdateBanner";
import { MainLayout } from "./MainLayout";
import { setTransparentBackground } from "./background";
import { reportPageDrawn } from "../shell/firstFrame";
import { NoticeHost } from "../ui/NoticeHost";

type WindowKind = "checking" | "overlay" | "main";

/** Root view: the window's label decides between the overlay and the main interface. */
export function App() {
  const [kind, setKind] = useState<WindowKind>("checking");

  useEffect(() => {
    let label = "main";
    try {
      label = getCurrentWindowLabel();
    } catch {
      // Outside the shell (or no label): the main interface.
    }
    if (isOverlayLabel(label)) {
      setTransparentBackground();
      setKind("overlay");
    } else {
      setKind("main");
    }
  }, []);

  useEffect(() => {
    if (kind === "main") reportPageDrawn();
  }, [kind]);

  if (kind === "checking") return null;
  if (kind === "overlay")
    return (
      <>
        <OverlayApp />
        <NoticeHost />
      </>
    );
  return (
    <AppProvider>
      <div className="flex h-full w-full flex-col overflow-hidden">
        <TitleBar />
        <UpdateBanner />
        <MainLayout />
      </div>
      <NoticeHost />
    </AppProvider>
  );
}

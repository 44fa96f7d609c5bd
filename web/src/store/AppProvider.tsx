import { createContext, useContext, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from "react";
import { AppStore, defaultStoreDeps, type AppState, type StoreDeps } from "./appStore";

/** What `useApp` returns: the state plus the store's operations. */
export type AppValue = Omit<AppState, "history" | "step"> &
  Pick<
    AppStore,
    | "setActiveTool" | "setStrokeColor" | "setStrokeWidth" | "setFontSize" | "setLineStyle"
    | "setCaptureMode" | "incrementStepCounter" | "setStageRef" | "setActiveScreenshot"
    | "addScreenshot" | "updateScreenshotThumbnail" | "deleteScreenshot" | "addAnnotation"
    | "updateAnnotation" | "deleteAnnotation" | "undo" | "redo"
  > & { canUndo: boolean; canRedo: boolean };

const AppContext = createContext<AppValue | null>(null);

/** Holds the store for the main window's page; `deps` replaces the library layer in tests. */
export function AppProvider({ children, deps = defaultStoreDeps }: { children: ReactNode; deps?: StoreDeps }) {
  const [store] = useState(() => new AppStore(deps));
  const state = useSyncExternalStore(store.subscribe, store.getState);

  useEffect(() => {
    void store.start();
    const detach = store.attach();
    return () => {
      detach();
      store.dispose();
    };
  }, [store]);

  const value = useMemo<AppValue>(() => {
    const { history: _h, step: _s, ...rest } = state;
    return {
      ...rest,
      canUndo: store.canUndo,
      canRedo: store.canRedo,
      setActiveTool: store.setActiveTool,
      setStrokeColor: store.setStrokeColor,
      setStrokeWidth: store.setStrokeWidth,
      setFontSize: store.setFontSize,
      setLineStyle: store.setLineStyle,
      setCaptureMode: store.setCaptureMode,
      incrementStepCounter: store.incrementStepCounter,
      setStageRef: store.setStageRef,
      setActiveScreenshot: store.setActiveScreenshot,
      addScreenshot: store.addScreenshot,
      updateScreenshotThumbnail: store.updateScreenshotThumbnail,
      deleteScreenshot: store.deleteScreenshot,
      addAnnotation: store.addAnnotation,
      updateAnnotation: store.updateAnnotation,
      deleteAnnotation: store.deleteAnnotation,
      undo: store.undo,
      redo: store.redo,
    };
  }, [state, store]);

  return <AppContext.Provider value={value}>{children}</AppContext.Provider>;
}

/** The store of the main window's page. */
export function useApp(): AppValue {
  const value = useContext(AppContext);
  if (!value) throw new Error("useApp must be used within AppProvider");
  return value;
}

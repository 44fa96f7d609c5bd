import { useCallback, useEffect, useRef, useState } from "react";
import { CircleCheck, Download, LoaderCircle, RotateCw } from "lucide-react";
import clsx from "clsx";
import { getAppInfo, getVersion, isInShell, subscribe } from "../shell";
import {
  checkForUpdate,
  downloadAndInstall,
  openUrl,
  relaunch,
  releaseUpdate,
  type UpdateHandle,
} from "../shell/updater";
import { reportDiagnosticEvent } from "../diagnostics/reportDiagnosticEvent";

export const UPDATE_CHECK_INTERVAL_MS = 14_400_000;
export const UPDATE_CHECK_TIMEOUT_MS = 20_000;
export const START_CHECK_DELAY_MS = 1500;
export const PENDING_RESTART_KEY = "vorn-screenshot-updater-pending-restart";
/** Where manual installs get a new version; a setting of the front end's build. */
export const DOWNLOAD_PAGE_URL: string =
  (import.meta.env.VITE_VORN_DOWNLOAD_PAGE_URL as string | undefined) || "https://downloads.vorn.example/download";

export const INSTALL_FAILED_TEXT = "The update could not be installed. Please try again.";
export const RESTART_FAILED_TEXT = "Restart failed. Quit and reopen VornScreenshot to finish.";

export type UpdatePhase = "checking" | "manual" | "available" | "installing" | "restart" | "current" | "success" | "error";
export interface BannerState {
  phase: UpdatePhase;
  version?: string;
  progress?: number;
  error?: string;
}

export interface PendingRestartMarker {
  sourceVersion: string;
  targetVersion: string;
  restartReady: boolean;
}

/** The stored marker, or null for anything that is not one (corrupt, equal versions …). */
export function parseMarker(text: string | null): PendingRestartMarker | null {
  if (text === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const m = value as Record<string, unknown>;
  if (typeof m.sourceVersion !== "string" || typeof m.targetVersion !== "string" || typeof m.restartReady !== "boolean") {
    return null;
  }
  if (m.sourceVersion === m.targetVersion) return null;
  return { sourceVersion: m.sourceVersion, targetVersion: m.targetVersion, restartReady: m.restartReady };
}

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}
function writeMarker(marker: PendingRestartMarker): void {
  storage()?.setItem(
    PENDING_RESTART_KEY,
    JSON.stringify({ sourceVersion: marker.sourceVersion, targetVersion: marker.targetVersion, restartReady: marker.restartReady }),
  );
}
function removeMarker(): void {
  storage()?.removeItem(PENDING_RESTART_KEY);
}

/** First line of the banner for a state. */
export function bannerText(state: BannerState): string {
  const v = state.version ?? "";
  switch (state.phase) {
    case "checking":
      return "Checking for updates…";
    case "manual":
      return "This Linux package uses manual updates. Download the latest DEB or RPM to update.";
    case "available":
      return `VornScreenshot ${v} is ready to install`;
    case "installing":
      return state.progress === undefined
        ? `Installing VornScreenshot ${v}…`
        : `Installing VornScreenshot ${v} · ${state.progress}%`;
    case "restart":
      return `VornScreenshot ${v} is installed. Restart when convenient.`;
    case "current":
      return "VornScreenshot is up to date.";
    case "success":
      return `VornScreenshot was updated successfully. Version ${v} is now installed.`;
    case "error":
      return "Could not check for updates. Try again when you’re online.";
  }
}

type ButtonId = "install" | "download" | "restart" | "later" | "dismiss" | "check";
const BUTTONS: Record<UpdatePhase, ButtonId[]> = {
  checking: [],
  manual: ["download", "dismiss"],
  available: ["install"],
  installing: [],
  restart: ["restart", "later"],
  current: ["dismiss"],
  success: ["dismiss"],
  error: ["check"],
};
const BUTTON_LABELS: Record<ButtonId, string> = {
  install: "Install update",
  download: "Download latest",
  restart: "Restart now",
  later: "Later",
  dismiss: "Dismiss",
  check: "Check again",
};
const FILLED: ReadonlySet<ButtonId> = new Set(["install", "download", "restart"]);

interface RunningCheck {
  forced: boolean;
  done: Promise<void>;
}

/** Update announcements under the title bar; checks, installs and restarts through the shell. */
export function UpdateBanner() {
  const [banner, setBannerState] = useState<BannerState | null>(null);
  const [hidden, setHidden] = useState(false);
  const held = useRef<UpdateHandle | null>(null);
  const lastCheckStart = useRef(0);
  const running = useRef<RunningCheck | null>(null);
  const installing = useRef(false);
  const successShown = useRef(false);
  const postponed = useRef<string | null>(null);
  const current = useRef<BannerState | null>(null);
  const alive = useRef(true);

  const setBanner = useCallback((next: BannerState | null) => {
    current.current = next;
    if (alive.current) setBannerState(next);
  }, []);

  const check = useCallback(
    (forced: boolean): Promise<void> => {
      if (!isInShell() || installing.current) return Promise.resolve();
      const active = running.current;
      if (active) {
        // A forced check never drops: it takes over the automatic one that is under way and
        // shows that check's answer as its own.
        if (forced && !active.forced) {
          active.forced = true;
          setBanner({ phase: "checking" });
          setHidden(false);
        }
        return active.done;
      }
      if (!forced && Date.now() - lastCheckStart.current < UPDATE_CHECK_INTERVAL_MS) return Promise.resolve();
      lastCheckStart.current = Date.now();
      const run: RunningCheck = { forced, done: Promise.resolve() };
      running.current = run;
      if (forced) {
        setBanner({ phase: "checking" });
        setHidden(false);
      }
      run.done = (async () => {
        try {
          const info = await getAppInfo();
          const channel = info.platform === "linux" && info.appImage === true ? "linux-appimage" : null;
          if (channel === null) {
            if (run.forced) {
              setBanner({ phase: "manual" });
              setHidden(false);
            }
            return;
          }
          const version = await getVersion();
          const stored = storage()?.getItem(PENDING_RESTART_KEY) ?? null;
          const marker = parseMarker(stored);
          if (stored !== null && marker === null) removeMarker();
          if (marker) {
            if (version === marker.targetVersion) {
              removeMarker();
              successShown.current = true;
              setBanner({ phase: "success", version });
              setHidden(false);
              return;
            }
            if (marker.restartReady && version === marker.sourceVersion) {
              setBanner({ phase: "restart", version: marker.targetVersion });
              setHidden(!run.forced && postponed.current === marker.targetVersion);
              return;
            }
          }
          const update = await checkForUpdate(UPDATE_CHECK_TIMEOUT_MS, !run.forced);
          if (installing.current) {
            // The install under way owns the banner and its handle; this answer is not news.
            if (update && update.rid !== held.current?.rid) releaseUpdate(update).catch(() => undefined);
            return;
          }
          const previous = held.current;
          if (previous && (!update || update.rid !== previous.rid)) releaseUpdate(previous).catch(() => undefined);
          held.current = update;
          if (!update) {
            if (marker) removeMarker();
            if (run.forced) setBanner({ phase: "current" });
            else if (!successShown.current) setBanner(null);
            setHidden(false);
            postponed.current = null;
            return;
          }
          if (update.version !== postponed.current) {
            setBanner({ phase: "available", version: update.version });
            setHidden(false);
          }
        } catch (err) {
          reportDiagnosticEvent("update_failed");
          console.warn("[updater] update check failed", err);
          if (run.forced) setBanner({ phase: "error" });
        } finally {
          running.current = null;
        }
      })();
      return run.done;
    },
    [setBanner],
  );

  const install = useCallback(async () => {
    if (installing.current) return;
    if (!held.current) await check(true);
    const update = held.current;
    if (!update || installing.current) return;
    installing.current = true;
    setBanner({ phase: "installing", version: update.version });
    try {
      const version = await getVersion();
      writeMarker({ sourceVersion: version, targetVersion: update.version, restartReady: false });
      let total = 0;
      let received = 0;
      await downloadAndInstall(update, (e) => {
        if (e.event === "Started") total = Number(e.data?.contentLength ?? 0) || 0;
        else if (e.event === "Progress") received += Number(e.data?.chunkLength ?? 0) || 0;
        const progress = total > 0 ? Math.min(100, Math.floor((received * 100) / total)) : undefined;
        setBanner({ phase: "installing", version: update.version, progress });
      });
      writeMarker({ sourceVersion: version, targetVersion: update.version, restartReady: true });
      setBanner({ phase: "restart", version: update.version });
      releaseUpdate(update).catch(() => undefined);
      if (held.current === update) held.current = null;
    } catch (err) {
      reportDiagnosticEvent("update_failed");
      removeMarker();
      console.error("[updater] update installation failed", err);
      setBanner({ phase: "available", version: update.version, error: INSTALL_FAILED_TEXT });
    } finally {
      installing.current = false;
    }
  }, [check, setBanner]);

  const restart = useCallback(async () => {
    try {
      await relaunch();
    } catch (err) {
      reportDiagnosticEvent("update_failed");
      console.error("[updater] app restart failed", err);
      const now = current.current;
      if (now?.phase === "restart") setBanner({ ...now, error: RESTART_FAILED_TEXT });
    }
  }, [setBanner]);

  useEffect(() => {
    alive.current = true;
    if (!isInShell()) return;
    const start = setTimeout(() => void check(false), START_CHECK_DELAY_MS);
    const periodic = setInterval(() => void check(false), UPDATE_CHECK_INTERVAL_MS);
    const onFocus = () => void check(false);
    window.addEventListener("focus", onFocus);
    const menu = subscribe(
      "check-for-updates",
      () => void check(true),
      (err) => console.warn("[updater] failed to register update menu action", err),
    );
    return () => {
      alive.current = false;
      clearTimeout(start);
      clearInterval(periodic);
      window.removeEventListener("focus", onFocus);
      menu.dispose();
      if (held.current) releaseUpdate(held.current).catch(() => undefined);
      held.current = null;
    };
  }, [check]);

  const press = (id: ButtonId) => {
    switch (id) {
      case "install":
        void install();
        break;
      case "restart":
        void restart();
        break;
      case "later":
        postponed.current = current.current?.version ?? null;
        setHidden(true);
        break;
      case "dismiss":
        setBanner(null);
        break;
      case "check":
        void check(true);
        break;
      case "download":
        openUrl(DOWNLOAD_PAGE_URL).catch((err) => console.warn("[updater] failed to open the download page", err));
        break;
    }
  };

  if (!banner || hidden) return null;
  const Icon =
    banner.phase === "installing"
      ? LoaderCircle
      : banner.phase === "restart" || banner.phase === "error"
        ? RotateCw
        : banner.phase === "current" || banner.phase === "success"
          ? CircleCheck
          : Download;
  const second = (banner.phase === "available" || banner.phase === "restart") && banner.error ? banner.error : null;
  return (
    <div
      className="flex w-full shrink-0 items-center justify-between gap-4 border-b border-surface-border bg-surface-elevated px-5 py-3"
      role="status"
      aria-live="polite"
      data-testid="update-banner"
      data-phase={banner.phase}
    >
      <div className="flex min-w-0 items-center gap-3">
        <Icon size={16} className={clsx("shrink-0 text-accent", banner.phase === "installing" && "animate-spin")} aria-hidden />
        <div className="min-w-0">
          <div className="truncate text-[13px] font-semibold text-text" data-testid="update-banner-text">
            {bannerText(banner)}
          </div>
          {second && <div className="text-[12px] text-text-muted" data-testid="update-banner-error">{second}</div>}
        </div>
      </div>
      <div className="flex shrink-0 items-center gap-2">
        {BUTTONS[banner.phase].map((id) => (
          <button
            key={id}
            type="button"
            className={clsx(
              "vorn-control min-h-0 py-1.5 text-[12px] font-semibold",
              FILLED.has(id)
                ? "vorn-control-dark text-white"
                : "border border-surface-border bg-surface text-text hover:bg-surface-hover",
            )}
            onClick={() => press(id)}
          >
            {BUTTON_LABELS[id]}
          </button>
        ))}
      </div>
    </div>
  );
}

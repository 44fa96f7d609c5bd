import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { ArrowLeft, Camera, FolderOpen, Keyboard, Save, Settings as SettingsIcon } from "lucide-react";
import clsx from "clsx";
import { getVersion, invoke } from "../shell";
import { writeText } from "../shell/clipboard";
import { reportDiagnosticEvent } from "../diagnostics/reportDiagnosticEvent";
import { CAPTURE_MODES, type CaptureMode, type HotkeyBinding } from "../hotkeys/hotkeyModel";
import { SETTINGS_SAVED_EVENT } from "../hotkeys/useCaptureHotkeys";
import { HotkeyBindingEditor } from "./HotkeyBindingEditor";
import { endAllRecordings } from "./grabSuspension";
import { useShortcutStatus } from "../hotkeys/useShortcutStatus";
import { IMAGE_FORMATS, defaultSettings, normalizeSettings, type Settings } from "./settingsModel";

type Tab = "general" | "hotkeys" | "capture";
type RegistrationStatus = "idle" | "success" | "error";

const BANNER_MS = 3000;

export function SettingsSection({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-3">
      <h3 className="text-[10px] font-semibold uppercase tracking-[0.14em] text-text-muted">{title}</h3>
      <div className="flex flex-col gap-3">{children}</div>
    </section>
  );
}

/** A card of the settings view: a title with its explanation, an optional value beside them, then the controls. */
export function SettingsCard(props: { title: string; description: ReactNode; aside?: ReactNode; children?: ReactNode }) {
  const { title, description, aside, children } = props;
  const heading = (
    <div>
      <div className="text-[14px] font-semibold text-text">{title}</div>
      <p className="text-[12px] text-text-muted">{description}</p>
    </div>
  );
  return (
    <div className="vorn-card flex flex-col gap-3 border border-surface-border bg-surface p-4">
      {aside === undefined ? heading : <div className="flex items-center justify-between">{heading}{aside}</div>}
      {children}
    </div>
  );
}

export function SettingsToggle(props: {
  label: string;
  description?: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
}) {
  const { label, description, checked, onChange } = props;
  return (
    <label className="vorn-card flex cursor-pointer items-center justify-between gap-4 border border-surface-border bg-surface p-4">
      <span className="flex flex-col gap-0.5">
        <span className="text-[14px] font-semibold text-text">{label}</span>
        {description && <span className="text-[12px] text-text-muted">{description}</span>}
      </span>
      <span className="relative inline-flex shrink-0">
        <input
          type="checkbox"
          className="peer sr-only"
          aria-label={label}
          checked={checked}
          onChange={(e) => onChange(e.target.checked)}
        />
        <span
          aria-hidden
          className={clsx(
            "relative block h-6 w-11 rounded-full transition-colors peer-focus-visible:ring-2 peer-focus-visible:ring-accent",
            checked ? "bg-accent" : "bg-surface-border-strong",
          )}
        >
          <span
            className={clsx(
              "absolute left-[3px] top-[3px] h-[18px] w-[18px] rounded-full bg-white shadow transition-transform",
              checked && "translate-x-5",
            )}
          />
        </span>
      </span>
    </label>
  );
}

function rejectionText(err: unknown): string | null {
  return typeof err === "string" ? err : null;
}

/** The settings page: edits a copy of the settings document and stores it whole on Save. */
export function SettingsView({ onClose }: { onClose?: () => void }) {
  const [settings, setSettings] = useState<Settings>(defaultSettings);
  const [loaded, setLoaded] = useState(false);
  const [tab, setTab] = useState<Tab>("general");
  const [saving, setSaving] = useState(false);
  const [banner, setBanner] = useState("");
  const [registration, setRegistration] = useState<{ status: RegistrationStatus; text: string }>({ status: "idle", text: "" });
  const [version, setVersion] = useState<string | null>(null);
  const [versionFailed, setVersionFailed] = useState(false);
  const [diagnosticsStatus, setDiagnosticsStatus] = useState("");
  const [copying, setCopying] = useState(false);
  const alive = useRef(true);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  const content = useRef<HTMLDivElement>(null);
  const shortcutStatus = useShortcutStatus();

  // Each tab opens at its top, not at the last tab's scroll position.
  useEffect(() => {
    if (content.current) content.current.scrollTop = 0;
  }, [tab]);

  useEffect(() => {
    alive.current = true;
    invoke<unknown>("get_settings").then(
      (stored) => {
        if (alive.current) setSettings(normalizeSettings(stored ?? {}));
      },
      (err) => console.log("Using default settings:", err),
    ).finally(() => {
      if (alive.current) setLoaded(true);
    });
    getVersion().then(
      (v) => {
        if (alive.current) setVersion(v);
      },
      (err) => {
        console.error("Failed to read installed app version:", err);
        if (alive.current) setVersionFailed(true);
      },
    );
    return () => {
      alive.current = false;
      for (const t of timers.current) clearTimeout(t);
      timers.current = [];
    };
  }, []);

  const flashBanner = useCallback((text: string) => {
    setBanner(text);
    timers.current.push(
      setTimeout(() => {
        if (alive.current) setBanner("");
      }, BANNER_MS),
    );
  }, []);

  const update = useCallback(<K extends keyof Settings>(key: K, value: Settings[K]) => {
    setSettings((s) => ({ ...s, [key]: value }));
  }, []);

  const setModeBindings = useCallback((mode: CaptureMode, list: HotkeyBinding[]) => {
    setSettings((s) => ({ ...s, captureHotkeys: { ...s.captureHotkeys, [mode]: list } }));
  }, []);

  const registerShortcuts = async (fallback: string) => {
    try {
      // A recording still open ends first: its release of the grabs must not outlive the pass.
      await endAllRecordings();
      const summary = await invoke<string>("register_global_shortcuts");
      if (alive.current) setRegistration({ status: "success", text: String(summary ?? "") });
    } catch (err) {
      console.error("Shortcut registration error:", err);
      if (alive.current) setRegistration({ status: "error", text: rejectionText(err) ?? fallback });
    }
  };

  const save = async () => {
    setSaving(true);
    setBanner("");
    setRegistration({ status: "idle", text: "" });
    try {
      try {
        await invoke("save_settings", { settings });
      } catch (err) {
        reportDiagnosticEvent("settings_failed");
        if (alive.current) setBanner("Failed to save settings");
        console.error("Save error:", err);
        return;
      }
      await registerShortcuts("Settings saved, but shortcuts could not be registered");
      window.dispatchEvent(new Event(SETTINGS_SAVED_EVENT));
      if (alive.current) flashBanner("Settings saved successfully!");
    } finally {
      if (alive.current) setSaving(false);
    }
  };

  const browse = async () => {
    try {
      const folder = await invoke<string>("select_save_folder");
      if (alive.current && typeof folder === "string" && folder !== "") update("savePath", folder);
    } catch (err) {
      console.error("Failed to select folder:", err);
      if (alive.current) flashBanner("Failed to select folder");
    }
  };

  const copyDiagnostics = async () => {
    setCopying(true);
    setDiagnosticsStatus("");
    try {
      const text = await invoke<string>("get_support_diagnostics");
      await writeText(String(text));
      if (alive.current) setDiagnosticsStatus("Diagnostics copied. You can review the text before sharing it with support.");
    } catch {
      if (alive.current) setDiagnosticsStatus("Unable to copy diagnostics. Please try again.");
    } finally {
      if (alive.current) setCopying(false);
    }
  };

  const tabs: { id: Tab; label: string; icon: ReactNode }[] = [
    { id: "general", label: "General", icon: <SettingsIcon size={16} /> },
    { id: "hotkeys", label: "Hotkeys", icon: <Keyboard size={16} /> },
    { id: "capture", label: "Capture", icon: <Camera size={16} /> },
  ];
  const pngSelected = settings.imageFormat === "png";

  return (
    <div className="flex min-h-0 min-w-0 flex-1 flex-col bg-surface-elevated" data-testid="settings-view">
      <div className="flex shrink-0 items-center justify-between gap-4 border-b border-surface-border bg-surface px-6 py-4">
        <div className="flex items-center gap-4">
          {onClose && (
            <button
              type="button"
              className="vorn-control border border-surface-border bg-surface text-[13px] font-semibold text-text hover:bg-surface-hover"
              onClick={onClose}
            >
              <ArrowLeft size={16} />
              Back
            </button>
          )}
          <div>
            <h2 className="text-[18px] font-semibold text-text">Settings</h2>
            <p className="text-[12px] text-text-muted">Customize your screenshot experience</p>
          </div>
        </div>
        <button
          type="button"
          className="vorn-control vorn-control-dark text-[13px] font-semibold text-white disabled:opacity-60"
          disabled={saving || !loaded}
          onClick={() => void save()}
        >
          <Save size={16} />
          {saving ? "Saving..." : "Save"}
        </button>
      </div>
      <div className="relative flex min-h-0 flex-1">
        {/* Laid over the page, not in its flow: controls stay where the pointer is aimed, and clicks pass through. */}
        {banner !== "" && (
          <div
            className="pointer-events-none absolute inset-x-0 top-0 z-10 bg-accent px-6 py-2 text-[13px] font-semibold text-white"
            role="status"
            data-testid="settings-banner"
          >
            {banner}
          </div>
        )}
        <nav className="flex w-[180px] shrink-0 flex-col gap-1 border-r border-surface-border bg-surface p-3 min-[900px]:w-[220px]">
          {tabs.map((t) => (
            <button
              key={t.id}
              type="button"
              className={clsx(
                "vorn-control justify-start text-[13px] font-semibold shadow-none",
                tab === t.id ? "bg-secondary text-white" : "text-text-secondary hover:bg-surface-hover",
              )}
              aria-pressed={tab === t.id}
              onClick={() => setTab(t.id)}
            >
              {t.icon}
              {t.label}
            </button>
          ))}
        </nav>
        <div ref={content} className="min-h-0 flex-1 overflow-y-auto p-6">
          <div className="flex max-w-[1000px] flex-col gap-8">
            {tab === "general" && (
              <>
                <SettingsSection title="Application">
                  <SettingsToggle
                    label="Open at login"
                    description="Start Vorn Screenshot automatically when you sign in to your computer"
                    checked={settings.launchAtStartup}
                    onChange={(v) => update("launchAtStartup", v)}
                  />
                  <SettingsToggle
                    label="Minimize to system tray"
                    description="Keep app running in background when window is closed"
                    checked={settings.minimizeToTray}
                    onChange={(v) => update("minimizeToTray", v)}
                  />
                </SettingsSection>
                <SettingsSection title="About VornScreenshot">
                  <div className="vorn-card flex items-center justify-between border border-surface-border bg-surface p-4">
                    <span className="text-[14px] font-semibold text-text">Installed version</span>
                    <span className="font-mono text-[13px] text-text-secondary" aria-live="polite" data-testid="installed-version">
                      {version !== null ? `v${version}` : versionFailed ? "Unavailable" : "Loading…"}
                    </span>
                  </div>
                  <SettingsCard
                    title="Support diagnostics"
                    description="App version, system type and recent error counts stay on this device. Screenshots, filenames, account details and error text are excluded."
                  >
                    <div>
                      <button
                        type="button"
                        className="vorn-control border border-surface-border bg-surface text-[13px] font-semibold text-text hover:bg-surface-hover disabled:opacity-60"
                        disabled={copying}
                        onClick={() => void copyDiagnostics()}
                      >
                        {copying ? "Copying…" : "Copy diagnostics"}
                      </button>
                    </div>
                    <div role="status" className="min-h-4 text-[12px] text-text-secondary" data-testid="diagnostics-status">
                      {diagnosticsStatus}
                    </div>
                  </SettingsCard>
                </SettingsSection>
              </>
            )}
            {tab === "hotkeys" && (
              <>
                <div className="flex flex-col gap-2 text-[13px] text-text-secondary">
                  <p>
                    Assign one or more global shortcuts per capture type. Click Add shortcut, press your key combination, then
                    Save to apply. Each mode must keep at least one shortcut.
                  </p>
                  <p>
                    On COSMIC Wayland, set the key combination in COSMIC Settings → Keyboard → Shortcuts → Custom. For example,
                    use the command<code className="mx-1 rounded bg-surface px-1 font-mono text-[12px]">vorn-screenshot --capture=region</code>for
                    a region capture. Other modes are fullscreen, monitor, window, and scrolling.
                  </p>
                </div>
                <SettingsCard
                  title="System shortcut registration"
                  description="Shortcuts register automatically when you save. Use Sync if a packaged Linux build needs a second pass after startup."
                >
                  {registration.text !== "" && (
                    <div
                      className={clsx("text-[12px] font-semibold", registration.status === "error" ? "text-error" : "text-accent")}
                      data-testid="registration-status"
                      data-status={registration.status}
                    >
                      {registration.text}
                    </div>
                  )}
                  <div>
                    <button
                      type="button"
                      className="vorn-control border border-surface-border bg-surface text-[13px] font-semibold text-text hover:bg-surface-hover"
                      onClick={() => void registerShortcuts("Unable to register shortcuts")}
                    >
                      Sync System Hotkeys
                    </button>
                  </div>
                </SettingsCard>
                <SettingsSection title="Capture shortcuts">
                  {CAPTURE_MODES.map((mode) => (
                    <HotkeyBindingEditor
                      key={mode}
                      mode={mode}
                      bindings={settings.captureHotkeys[mode]}
                      config={settings.captureHotkeys}
                      status={shortcutStatus}
                      onChange={(list) => setModeBindings(mode, list)}
                    />
                  ))}
                </SettingsSection>
              </>
            )}
            {tab === "capture" && (
              <>
                <SettingsSection title="Save Location">
                  <div className="flex gap-2">
                    <input
                      type="text"
                      readOnly
                      aria-label="Save location"
                      className="vorn-control min-w-0 flex-1 border border-surface-border bg-surface text-[13px] text-text shadow-none"
                      value={settings.savePath}
                      placeholder="Choose a folder…"
                    />
                    <button
                      type="button"
                      className="vorn-control border border-surface-border bg-surface text-[13px] font-semibold text-text hover:bg-surface-hover"
                      onClick={() => void browse()}
                    >
                      <FolderOpen size={16} />
                      Browse
                    </button>
                  </div>
                  <SettingsToggle
                    label="Auto-save screenshots"
                    description="Save each new capture to the folder above automatically (no prompt)"
                    checked={settings.autoSave}
                    onChange={(v) => update("autoSave", v)}
                  />
                  {settings.autoSave && settings.savePath === "" && (
                    <div className="text-[12px] font-semibold text-error">Choose a save folder above to enable auto-save.</div>
                  )}
                </SettingsSection>
                <SettingsSection title="File Format">
                  <SettingsCard
                    title="Image Format"
                    description="Applied when saving, downloading, or auto-saving. PNG is lossless; JPG and WebP use the quality below."
                  >
                    <div className="flex gap-2">
                      {IMAGE_FORMATS.map((f) => (
                        <button
                          key={f}
                          type="button"
                          aria-pressed={settings.imageFormat === f}
                          className={clsx(
                            "vorn-control border text-[13px] font-semibold",
                            settings.imageFormat === f
                              ? "border-secondary bg-secondary text-white"
                              : "border-surface-border bg-surface text-text hover:bg-surface-hover",
                          )}
                          onClick={() => update("imageFormat", f)}
                        >
                          {f.toUpperCase()}
                        </button>
                      ))}
                    </div>
                    <div className="flex items-center justify-between text-[13px]">
                      <span className="font-semibold text-text">Quality</span>
                      <span className="font-mono text-text-secondary" data-testid="quality-value">{`${settings.imageQuality}%`}</span>
                    </div>
                    <input
                      type="range"
                      min={1}
                      max={100}
                      step={1}
                      aria-label="Image quality"
                      disabled={pngSelected}
                      value={settings.imageQuality}
                      onChange={(e) => update("imageQuality", Math.round(Number(e.target.value)))}
                    />
                    {pngSelected && <div className="text-[12px] text-text-muted">Quality only applies to JPG and WebP.</div>}
                  </SettingsCard>
                </SettingsSection>
                <SettingsSection title="Capture Options">
                  <SettingsToggle
                    label="Windows element detection"
                    description="When enabled, region capture can auto-highlight UI elements under the cursor"
                    checked={settings.windowsElementDetectionEnabled}
                    onChange={(v) => update("windowsElementDetectionEnabled", v)}
                  />
                  <SettingsCard
                    title="Capture delay"
                    description="Wait before capturing all-screens and active-monitor shots (seconds)"
                    aside={
                      <span className="font-mono text-[13px] text-text-secondary" data-testid="delay-value">{`${settings.captureDelay}s`}</span>
                    }
                  >
                    <input
                      type="range"
                      min={0}
                      max={10}
                      step={1}
                      aria-label="Capture delay"
                      value={settings.captureDelay}
                      onChange={(e) => update("captureDelay", Math.round(Number(e.target.value)))}
                    />
                  </SettingsCard>
                </SettingsSection>
              </>
            )}
          </div>
        </div>
      </div>
    </div>
  );
}

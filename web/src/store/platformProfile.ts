// Timing and clipboard decisions that depend on the platform and the kind of capture.

/** The fields of a screenshot the profile looks at. */
export interface ProfileScreenshot {
  captureMode?: string;
  capturePlatform?: string;
}

export interface CapturePlatformProfile {
  platform: string;
  getThumbnailDelayMs(screenshot: ProfileScreenshot | null | undefined): number;
  /** undefined: no wait, the first clipboard copy runs at once. */
  getInitialClipboardDelayMs(screenshot: ProfileScreenshot | null | undefined): number | undefined;
  getLibrarySyncDelayMs(screenshot: ProfileScreenshot | null | undefined, defaultDelayMs: number): number;
  shouldDeferImmediateClipboardCopy(screenshot: ProfileScreenshot | null | undefined, mode: string, byteLength: number): boolean;
  shouldAwaitInitialClipboardCopy(screenshot: ProfileScreenshot | null | undefined, mode: string): boolean;
  shouldUseWindowCaptureForRegion(windowId: number | null | undefined): boolean;
}

/** PNGs longer than this are not copied at once after a large Linux capture. */
export const DEFER_CLIPBOARD_BYTES = 8_000_000;

function isLinuxScrollingCapture(s: ProfileScreenshot | null | undefined): boolean {
  return !!s && s.captureMode === "scrolling" && s.capturePlatform === "linux";
}

/** `deferBytes` is a parameter so the rule can be tried on small buffers. */
export function makeLinuxCaptureProfile(deferBytes: number = DEFER_CLIPBOARD_BYTES): CapturePlatformProfile {
  return {
    platform: "linux",
    getThumbnailDelayMs: (s) => (isLinuxScrollingCapture(s) ? 6000 : 400),
    getInitialClipboardDelayMs: (s) => (isLinuxScrollingCapture(s) ? 7000 : undefined),
    getLibrarySyncDelayMs: (s, defaultDelayMs) => (isLinuxScrollingCapture(s) ? 3000 : defaultDelayMs),
    shouldDeferImmediateClipboardCopy: (s, mode, byteLength) =>
      !!s && s.capturePlatform === "linux" && (mode === "fullscreen" || mode === "scrolling") && byteLength > deferBytes,
    shouldAwaitInitialClipboardCopy: () => false,
    shouldUseWindowCaptureForRegion: (windowId) => windowId !== null && windowId !== undefined && windowId !== 0,
  };
}

export const linuxCaptureProfile: CapturePlatformProfile = makeLinuxCaptureProfile();

/** Linux is the only profile of this program; other platform texts have none of their own. */
export function selectCapturePlatformProfile(_platformText: string): CapturePlatformProfile {
  return linuxCaptureProfile;
}

export const capturePlatformProfile: CapturePlatformProfile = selectCapturePlatformProfile(
  typeof navigator === "undefined" ? "" : navigator.platform ?? "",
);

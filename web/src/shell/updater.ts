// The shell's updater, process and URL-opener services as the update banner uses them.
import { invoke } from "./invoke";
import { listen } from "./events";

/** An update found by a check; `rid` is the shell's handle of it. */
export interface UpdateHandle {
  rid: number;
  version: string;
  currentVersion?: string;
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

/**
 * Asks the update endpoint; null when there is no newer version. An automatic check of a build
 * without an update key asks nobody and answers null; only one the user asked for fails.
 */
export async function checkForUpdate(timeoutMs: number, automatic = false): Promise<UpdateHandle | null> {
  const answer = await invoke<UpdateHandle | null>("plugin:updater|check", { timeout: timeoutMs, automatic });
  return answer && typeof answer.rid === "number" ? answer : null;
}

/** Downloads, verifies and installs; `onEvent` sees every progress event of this download. */
export async function downloadAndInstall(update: UpdateHandle, onEvent: (e: DownloadEvent) => void): Promise<void> {
  const unlisten = await listen<{ rid: number; event: string; data?: unknown }>("updater-progress", ({ payload }) => {
    if (payload && payload.rid === update.rid) onEvent({ event: payload.event, data: payload.data } as DownloadEvent);
  });
  try {
    await invoke<void>("plugin:updater|download_and_install", { rid: update.rid });
  } finally {
    unlisten();
  }
}

export function releaseUpdate(update: UpdateHandle): Promise<void> {
  return invoke<void>("plugin:resources|close", { rid: update.rid });
}

export function relaunch(): Promise<void> {
  return invoke<void>("plugin:process|restart");
}

export function openUrl(url: string): Promise<void> {
  return invoke<void>("plugin:opener|open_url", { url });
}

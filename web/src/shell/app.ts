import { invoke } from "./invoke";

/** Answer of the native command `get_app_info`. */
export interface AppInfo {
  version: string;
  appImage: boolean;
  [key: string]: unknown;
}

export function getAppInfo(): Promise<AppInfo> {
  return invoke<AppInfo>("get_app_info");
}

/** The package version as the shell reports it. */
export function getVersion(): Promise<string> {
  return invoke<string>("plugin:app|version");
}

// Scoped file access of the shell. Small answers travel through the command channel;
// file bytes go through the custom scheme as raw bodies, since a tall capture can be huge.
import { invoke } from "./invoke";

/** Named base folders the shell resolves ("AppLocalData" is the application's local-data folder). */
export type BaseDirectory = "AppLocalData" | "Download" | "Picture" | "Desktop" | "Home" | "Temp";

export interface FsOptions {
  /** Resolve `path` relative to this folder. */
  baseDir?: BaseDirectory;
}

export interface DirEntry {
  name: string;
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
}

export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  size: number;
  /** Modification time in milliseconds since the epoch, or null. */
  mtime: number | null;
}

function args(path: string, opts: FsOptions | undefined, extra: Record<string, unknown> = {}): Record<string, unknown> {
  return opts?.baseDir ? { path, baseDir: opts.baseDir, ...extra } : { path, ...extra };
}

export function exists(path: string, opts?: FsOptions): Promise<boolean> {
  return invoke<boolean>("plugin:fs|exists", args(path, opts));
}

export function mkdir(path: string, opts?: FsOptions & { recursive?: boolean }): Promise<void> {
  return invoke<void>("plugin:fs|mkdir", args(path, opts, { recursive: opts?.recursive ?? false }));
}

export function readDir(path: string, opts?: FsOptions): Promise<DirEntry[]> {
  return invoke<DirEntry[]>("plugin:fs|read_dir", args(path, opts));
}

export function remove(path: string, opts?: FsOptions & { recursive?: boolean }): Promise<void> {
  return invoke<void>("plugin:fs|remove", args(path, opts, { recursive: opts?.recursive ?? false }));
}

export async function stat(path: string, opts?: FsOptions): Promise<FileInfo> {
  const info = await invoke<Record<string, unknown>>("plugin:fs|stat", args(path, opts));
  return {
    isFile: info?.isFile === true,
    isDirectory: info?.isDirectory === true,
    size: typeof info?.size === "number" ? info.size : 0,
    mtime: typeof info?.mtime === "number" ? info.mtime : null,
  };
}

function schemeUrl(op: string, path: string, opts?: FsOptions): string {
  let url = `vorn://localhost/__fs/${op}?path=${encodeURIComponent(path)}`;
  if (opts?.baseDir) url += `&baseDir=${encodeURIComponent(opts.baseDir)}`;
  return url;
}

// The scheme answers failures with the error text as body; callers get that text, as from invoke.
async function failureText(res: Response): Promise<string> {
  const body = await res.text().catch(() => "");
  return body || `file access failed with status ${res.status}`;
}

export interface ReadOptions extends FsOptions {
  /** Refuse a file longer than this many bytes before reading it. */
  maxBytes?: number;
}

export async function readFile(path: string, opts?: ReadOptions): Promise<Uint8Array> {
  let res: Response;
  let url = schemeUrl("read_file", path, opts);
  if (opts?.maxBytes !== undefined) url += `&maxBytes=${Math.max(0, Math.floor(opts.maxBytes))}`;
  try {
    res = await fetch(url);
  } catch (err) {
    throw err instanceof Error ? err.message : String(err);
  }
  if (!res.ok) throw await failureText(res);
  return new Uint8Array(await res.arrayBuffer());
}

export interface WriteOptions extends FsOptions {
  /** Never replace a file: an existing one fails the write with a text ending in FILE_EXISTS_ERROR. */
  createNew?: boolean;
}

/** The end of the error text of a `createNew` write whose file exists already. */
export const FILE_EXISTS_ERROR = "File exists";

export function isFileExistsError(err: unknown): boolean {
  const text = typeof err === "string" ? err : err instanceof Error ? err.message : "";
  return text.endsWith(FILE_EXISTS_ERROR);
}

/** Replaces the file atomically (the shell writes a sibling and renames it). */
export async function writeFile(path: string, data: Uint8Array, opts?: WriteOptions): Promise<void> {
  let res: Response;
  let url = schemeUrl("write_file", path, opts);
  if (opts?.createNew) url += "&createNew=true";
  try {
    res = await fetch(url, {
      method: "POST",
      body: data as unknown as BodyInit,
      headers: { "Content-Type": "application/octet-stream" },
    });
  } catch (err) {
    throw err instanceof Error ? err.message : String(err);
  }
  if (!res.ok) throw await failureText(res);
}

export async function readTextFile(path: string, opts?: FsOptions): Promise<string> {
  return new TextDecoder("utf-8").decode(await readFile(path, opts));
}

export function writeTextFile(path: string, text: string, opts?: FsOptions): Promise<void> {
  return writeFile(path, new TextEncoder().encode(text), opts);
}

/** Absolute folder for a base directory, optionally joined with a relative path. */
export function resolveDirectory(directory: BaseDirectory, path?: string): Promise<string> {
  return invoke<string>("plugin:path|resolve_directory", path ? { directory, path } : { directory });
}

export function joinPath(...paths: string[]): Promise<string> {
  return invoke<string>("plugin:path|join", { paths });
}

// What one capture may carry into the page, from a hand-off or a stored manifest. Checked before
// anything is copied or drawn: a single oversized text or point list made the editor lay out
// gigabytes, so anything past these limits is refused whole rather than trimmed.
import { ANNOTATION_TYPES } from "../model/annotation";

export const MAX_ANNOTATIONS = 10_000;
/** Characters of one text annotation. */
export const MAX_TEXT_CHARS = 100_000;
/** Characters of every other text field (ids, colours, font names). */
export const MAX_FIELD_CHARS = 256;
/** Numbers in one point list (two per point). */
export const MAX_POINT_NUMBERS = 200_000;
export const MAX_DASH_NUMBERS = 16;
/** Across all annotations of one capture. */
export const MAX_TOTAL_TEXT_CHARS = 1_000_000;
export const MAX_TOTAL_POINT_NUMBERS = 1_000_000;
/** Coordinates and sizes, well past the tallest scrolling capture. */
export const MAX_MAGNITUDE = 10_000_000;
export const MAX_PAGES = 64;
export const MAX_NAME_CHARS = 1024;
/** An inline thumbnail of a manifest written before thumbnails became files. */
export const MAX_INLINE_THUMBNAIL_CHARS = 8 * 1024 * 1024;

const KNOWN_TYPES = new Set<string>(ANNOTATION_TYPES);

const saneNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v) && Math.abs(v) <= MAX_MAGNITUDE;

function saneNumbers(v: unknown, max: number): v is number[] {
  if (!Array.isArray(v) || v.length > max) return false;
  for (const n of v) if (!saneNumber(n)) return false;
  return true;
}

interface Totals {
  text: number;
  points: number;
}

/** Why one annotation is past the bounds, or null when it is sound. */
function annotationFault(a: unknown, totals: Totals): string | null {
  if (!a || typeof a !== "object" || Array.isArray(a)) return "not an object";
  const rec = a as Record<string, unknown>;
  if (typeof rec.type !== "string" || !KNOWN_TYPES.has(rec.type)) return "unknown type";
  for (const [key, v] of Object.entries(rec)) {
    if (key === "points") {
      if (!saneNumbers(v, MAX_POINT_NUMBERS)) return "points past the bounds";
      totals.points += v.length;
    } else if (key === "dash") {
      if (!saneNumbers(v, MAX_DASH_NUMBERS)) return "dash past the bounds";
    } else if (key === "text") {
      if (typeof v !== "string" || v.length > MAX_TEXT_CHARS) return "text past the bounds";
      totals.text += v.length;
    } else if (typeof v === "string") {
      if (v.length > MAX_FIELD_CHARS) return `${key} past the bounds`;
    } else if (typeof v === "number") {
      if (!saneNumber(v)) return `${key} not a sane number`;
    } else if (typeof v !== "boolean" && v !== undefined) {
      return `${key} of an unknown kind`;
    }
  }
  if (totals.text > MAX_TOTAL_TEXT_CHARS) return "texts past the bounds";
  if (totals.points > MAX_TOTAL_POINT_NUMBERS) return "points past the bounds";
  return null;
}

/** Why an annotation list is past the bounds, or null when it is sound (an absent list is). */
export function annotationsFault(list: unknown): string | null {
  if (list === undefined || list === null) return null;
  if (!Array.isArray(list)) return "annotations not a list";
  if (list.length > MAX_ANNOTATIONS) return "too many annotations";
  const totals: Totals = { text: 0, points: 0 };
  for (const a of list) {
    const fault = annotationFault(a, totals);
    if (fault) return fault;
  }
  return null;
}

function pagesFault(pages: unknown): string | null {
  if (pages === undefined || pages === null) return null;
  if (!Array.isArray(pages) || pages.length > MAX_PAGES) return "pages past the bounds";
  for (const p of pages) {
    const r = p as Record<string, unknown> | null;
    if (!r || typeof r !== "object" || ![r.x, r.y, r.width, r.height].every(saneNumber)) return "pages past the bounds";
  }
  return null;
}

/**
 * A capture hand-off with what lies past the bounds left out: the image is judged by its own path
 * (size and bytes), so the record keeps it and loses only the pages or annotations at fault.
 * Null when its size is past the bounds; the same object when all of it is sound.
 */
export function boundedCaptureResult<T extends Record<string, unknown>>(r: T): T | null {
  if (!saneNumber(r.width) || !saneNumber(r.height)) return null;
  const pages = pagesFault(r.pages);
  const marks = annotationsFault(r.annotations);
  if (!pages && !marks) return r;
  console.warn(`Capture hand-off past the bounds (${[pages, marks].filter(Boolean).join(", ")}); left out`);
  const out: Record<string, unknown> = { ...r };
  if (pages) delete out.pages;
  if (marks) delete out.annotations;
  return out as T;
}

const optionalText = (v: unknown, max: number) => v === undefined || (typeof v === "string" && v.length <= max);

/** Why a stored manifest entry is past the bounds, or null when it may be loaded. */
export function manifestEntryFault(e: Record<string, unknown>): string | null {
  if (!optionalText(e.name, MAX_NAME_CHARS)) return "name past the bounds";
  if (!optionalText(e.captureMode, MAX_FIELD_CHARS) || !optionalText(e.capturePlatform, MAX_FIELD_CHARS)) return "mode past the bounds";
  if (!optionalText(e.imageRelativePath, MAX_FIELD_CHARS) || !optionalText(e.thumbnailFile, MAX_FIELD_CHARS)) return "path past the bounds";
  if (!optionalText(e.thumbnailDataUrl, MAX_INLINE_THUMBNAIL_CHARS)) return "thumbnail past the bounds";
  for (const key of ["timestamp", "width", "height"]) {
    if (e[key] !== undefined && !saneTimeOrSize(e[key], key)) return `${key} not a sane number`;
  }
  return annotationsFault(e.annotations);
}

function saneTimeOrSize(v: unknown, key: string): boolean {
  if (typeof v !== "number" || !Number.isFinite(v)) return false;
  // Milliseconds since the epoch pass the coordinate bound; anything up to the year 10000 is sane.
  return key === "timestamp" ? Math.abs(v) <= 253_402_300_800_000 : Math.abs(v) <= MAX_MAGNITUDE;
}

// Saved colours of the colour picker: loading, cleaning, saving, removing and reordering.

export const COLOR_PRESETS_STORAGE_KEY = 'vorn-screenshot-color-presets';
export const MAX_COLOR_PRESETS = 10;

export interface PresetStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export function withHashPrefix(color: string): string {
  return color.startsWith('#') ? color : `#${color}`;
}

/** Entries that are texts, each with a "#" and lower-cased; order and repeats kept; at most ten. */
export function cleanPresets(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((v): v is string => typeof v === 'string')
    .map((v) => withHashPrefix(v).toLowerCase())
    .slice(0, MAX_COLOR_PRESETS);
}

export function loadPresets(storage: PresetStorage | null | undefined): string[] {
  try {
    const raw = storage?.getItem(COLOR_PRESETS_STORAGE_KEY);
    if (raw == null) return [];
    return cleanPresets(JSON.parse(raw));
  } catch (error) {
    console.warn('Failed to load saved color presets:', error);
    return [];
  }
}

export function persistPresets(storage: PresetStorage | null | undefined, presets: readonly string[]): void {
  try {
    if (!storage) throw new Error('local storage is unavailable');
    storage.setItem(COLOR_PRESETS_STORAGE_KEY, JSON.stringify(presets));
  } catch (error) {
    console.warn('Failed to persist color presets:', error);
  }
}

export function isPresetSaved(presets: readonly string[], color: string): boolean {
  return presets.includes(withHashPrefix(color).toLowerCase());
}

/** The current colour in lower case goes to the front; the oldest drops off past ten. */
export function savePreset(presets: readonly string[], color: string): string[] {
  const c = withHashPrefix(color).toLowerCase();
  if (presets.includes(c)) return presets as string[];
  return [c, ...presets].slice(0, MAX_COLOR_PRESETS);
}

export function removePreset(presets: readonly string[], color: string): string[] {
  return presets.filter((p) => p !== color);
}

/** The dragged colour takes the target's place; those between shift towards its old place. */
export function movePreset(presets: readonly string[], dragged: string, target: string): string[] {
  const from = presets.indexOf(dragged);
  const to = presets.indexOf(target);
  if (from < 0 || to < 0 || dragged === target) return presets as string[];
  const next = presets.slice();
  next.splice(from, 1);
  next.splice(to, 0, dragged);
  return next;
}

import { emit } from "./events";

let reported = false;

/**
 * Tells the shell that the page has drawn its first frame, so a window it held back until then
 * is mapped with content instead of blank. Once per page.
 */
export function reportPageDrawn(): void {
  if (reported) return;
  reported = true;
  emit("vorn-page-drawn").catch((err) => console.warn("Failed to report the first frame:", err));
}

/** Root of an overlay window's page. Placeholder until the region overlay is built. */
export function OverlayApp() {
  return null;
}

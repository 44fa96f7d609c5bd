/** Update banner. Placeholder until the updater's page side is built. */
export function UpdateBanner() {
  return null;
}

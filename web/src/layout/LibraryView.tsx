/** Library page. Placeholder until the library view is built. */
export function LibraryView(_props: { onOpenScreenshot: (id: string) => void; onStartCapture: () => void }) {
  return <div className="flex-1" data-placeholder="library" />;
}

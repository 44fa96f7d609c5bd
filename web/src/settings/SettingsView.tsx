/** Settings page. Placeholder until the settings view is built. */
export function SettingsView(_props: { onClose: () => void }) {
  return <div className="flex-1" data-placeholder="settings" />;
}

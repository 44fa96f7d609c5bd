// The editor toolbar lives in its own folder.
export { EditorToolbar, type ToolbarDeps } from "./toolbar/EditorToolbar";

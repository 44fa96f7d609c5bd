// The editor toolbar lives in its own folder.
export { EditorToolbar } from "./toolbar/EditorToolbar";

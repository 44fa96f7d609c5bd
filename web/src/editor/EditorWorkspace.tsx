export { EditorWorkspace, type EditorWorkspaceProps } from "./workspace/EditorWorkspace";

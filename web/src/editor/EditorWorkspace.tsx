export { EditorWorkspace, type EditorWorkspaceProps } from "./workspace/EditorWorkspace";
export type { UseWorkspaceCapture, WorkspaceCapture, WorkspaceCaptureInputs } from "./workspace/workspaceCapture";

export { QuickAnnotate, type QuickAnnotateProps } from "./QuickAnnotate";

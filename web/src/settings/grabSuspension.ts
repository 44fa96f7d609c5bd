import { invoke, isInShell } from "../shell";

// The program's own global grabs take a press before the page sees it, so a binding that is
// registered could never be recorded again. While any editor records, the grabs are released;
// the last one to finish has the native side register the saved bindings again.
let recorders = 0;

export function suspendGlobalGrabs(): () => void {
  let released = false;
  recorders += 1;
  if (recorders === 1 && isInShell()) {
    invoke("set_global_shortcuts_suspended", { suspended: true }).catch((err) =>
      console.warn("Failed to suspend global shortcuts while recording:", err),
    );
  }
  return () => {
    if (released) return;
    released = true;
    recorders -= 1;
    if (recorders === 0 && isInShell()) {
      invoke("set_global_shortcuts_suspended", { suspended: false }).catch((err) =>
        console.warn("Failed to restore global shortcuts after recording:", err),
      );
    }
  };
}

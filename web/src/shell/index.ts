// Page-side calling code of the shell; nothing else in the page reaches window.webkit.
export { isInShell, setTransport, type Transport } from "./transport";
export { invoke, convertFileSrc, type InvokeArgs } from "./invoke";
export { listen, subscribe, emit, emitTo, dispatch, type ShellEvent, type EventHandler, type UnlistenFn } from "./events";
export { getCurrentWindow, getCurrentWindowLabel, isOverlayLabel, bringToFront, ShellWindow } from "./window";
export { getAppInfo, getVersion, type AppInfo } from "./app";

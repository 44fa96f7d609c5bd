import { createRoot } from "react-dom/client";
import "./styles/index.css";
import { App } from "./app/App";
import { setTransparentBackground } from "./app/background";
import { installErrorHooks } from "./diagnostics/reportDiagnosticEvent";

setTransparentBackground();
installErrorHooks();
const root = document.getElementById("root");
if (root) createRoot(root).render(<App />);

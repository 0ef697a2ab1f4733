import { render } from "preact";
import "../shared";
import "./overlay.css";

/**
 * The overlay page. The overlay window is never built in this build, so the
 * page stays empty: its views arrive together with the assistant.
 */
function Overlay() {
  return null;
}

render(<Overlay />, document.getElementById("root") as HTMLElement);

import { render } from "preact";
import "../shared";
import * as assistant from "./assistant";
import "./overlay.css";

/**
 * The overlay page. The overlay window is never built in this build, so the
 * page stays empty; the assistant client it will drive is handed to it
 * already, so the page's script carries the client from now on.
 */
function Overlay(_props: { client: typeof assistant }) {
  return null;
}

render(<Overlay client={assistant} />, document.getElementById("root") as HTMLElement);

import { render } from "preact";
import "../shared";
import "./main.css";

/** The main window: a blank screen until the first answers are in. */
function Main() {
  return <div class="boot" />;
}

render(<Main />, document.getElementById("root") as HTMLElement);

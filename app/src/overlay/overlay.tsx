import { render } from "preact";
import "../shared";
import { OverlayPage } from "./page";
import "./overlay.css";

/** The overlay page: the assistant's chat, in the floating window. */
render(<OverlayPage />, document.getElementById("root") as HTMLElement);

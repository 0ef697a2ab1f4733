import { render } from "preact";
import "../shared";
import { Main } from "./app";
import "./main.css";

const root = document.getElementById("root") as HTMLElement;
render(<Main />, root);
// The page data ends with the page: its subscriptions and timer go with it.
addEventListener("pagehide", () => render(null, root));

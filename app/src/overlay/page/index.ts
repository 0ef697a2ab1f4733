/** The overlay page's views. */
export { OverlayPage } from "./page";

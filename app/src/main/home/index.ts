/** The home view. */
export { CharList } from "./char-list";
export { facts, homeData, placeText, syncText, syncTime, type HomeData } from "./derive";
export { Home } from "./home";

/** What every view of the main window has around it. */
export { BackButton, ErrorNote, SettingsButton, TopBar } from "./bars";
export { SiteLinks } from "./site-links";

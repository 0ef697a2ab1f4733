/** The settings view. */
export * from "./rules";
export { SettingsView } from "./settings";

/**
 * Hosts outside the application that the pages reach. The security policy
 * allows images from the icon host and from nowhere else outside the app.
 */
export const ICON_HOST = "https://icons.wow-forever.example";

/** The application's own images, by their addresses inside the app. */
import appMark from "../assets/quillory-icon.png";
import brandLogo from "../assets/quillory-logo.png";
import chatgptLogoWhite from "../assets/chatgpt-logo-white.svg";

export const images = {
  /** The application mark, 128 x 128. */
  appMark,
  /** The web database's logo, 480 x 128; its alternative text is "WoW Quillory". */
  brandLogo,
  /** The white ChatGPT mark of the provider logo, 21 x 21. */
  chatgptLogoWhite,
} as const;

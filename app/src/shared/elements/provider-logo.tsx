/**
 * A provider's small mark beside its name. ChatGPT has its white image; the
 * others are simple shapes of our own, one path on a 24-unit grid filled in
 * the current text colour. The mark is decoration: no alternative text, and
 * hidden from assistive technology.
 */
import { images } from "../images";

/** Each mark is one path; the even-odd rule cuts its holes. */
const MARKS: Readonly<Record<string, string>> = {
  // A rounded tile with a round window.
  anthropic:
    "M7 3h10a4 4 0 0 1 4 4v10a4 4 0 0 1-4 4H7a4 4 0 0 1-4-4V7a4 4 0 0 1 4-4zm5 5.5a3.5 3.5 0 1 0 0 7 3.5 3.5 0 1 0 0-7z",
  // Two discs side by side, overlapping.
  gemini:
    "M9 6.5a5.5 5.5 0 1 1 0 11 5.5 5.5 0 1 1 0-11zm6 0a5.5 5.5 0 1 1 0 11 5.5 5.5 0 1 1 0-11z",
  // A triangle with a triangular window.
  openai: "M12 3l9.5 17h-19zm0 6.2l-4 7.3h8z",
  // A diamond with a diamond window.
  openrouter: "M12 2l10 10-10 10L2 12zm0 6l-4 4 4 4 4-4z",
};

export function ProviderLogo({ provider, size = 20 }: { provider: string; size?: number }) {
  if (provider === "chatgpt") {
    return (
      <img
        class="provider-logo"
        src={images.chatgptLogoWhite}
        alt=""
        aria-hidden="true"
        width={size}
        height={size}
      />
    );
  }
  if (!Object.hasOwn(MARKS, provider)) return null;
  return (
    <svg
      class="provider-logo"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      aria-hidden="true"
      focusable="false"
    >
      <path d={MARKS[provider]} fill="currentColor" fill-rule="evenodd" />
    </svg>
  );
}

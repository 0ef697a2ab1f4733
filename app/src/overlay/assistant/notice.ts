/**
 * What the overlay shows under an answer that failed: for a ChatGPT usage
 * limit a notice of its own, for everything else one line, with a way back
 * to the main window where that is where the player can put things right.
 */
import { providerOf, type AiError } from "../../shared";

/** A button of a notice and the command it calls. */
export interface NoticeButton {
  label: string;
  calls: "show_main" | "open_usage";
}

export type Notice =
  | { kind: "limit"; who: "ChatGPT"; title: string; text: string; button: NoticeButton }
  | { kind: "line"; text: string; button?: NoticeButton };

const GENERAL = "Something went wrong. Try asking again.";

export function noticeFor(
  error: Pick<AiError, "kind" | "message">,
  provider?: string | null,
): Notice {
  const known = providerOf(provider);
  const name = known?.name ?? "The AI";
  const company = known?.company ?? name;
  const chatgpt = known?.id === "chatgpt";
  const line = (text: string, button?: NoticeButton): Notice =>
    button ? { kind: "line", text, button } : { kind: "line", text };
  const openQuillory: NoticeButton = { label: "Open Quillory", calls: "show_main" };

  switch (error.kind) {
    case "limit":
      if (chatgpt) {
        return {
          kind: "limit",
          who: "ChatGPT",
          title: "Usage limit reached",
          text: "Review your plan or this app's limit in ChatGPT settings.",
          button: { label: "Manage usage ", calls: "open_usage" },
        };
      }
      return line(`${name} is getting too many questions. Try again in a minute.`);
    case "signin":
      if (!known) return line("Choose an AI in Quillory to start asking.", openQuillory);
      if (chatgpt) {
        return line("Your ChatGPT connection ended.", {
          label: "Connect again",
          calls: "show_main",
        });
      }
      return line(`${name} didn't accept your key.`, openQuillory);
    case "noteligible":
      return line(
        chatgpt ? "Talvon needs ChatGPT Plus or Pro." : `${name} can't answer with this key.`,
        openQuillory,
      );
    case "billing":
      return line(`Your ${company} account is out of credit.`);
    case "unavailable":
      return line(`${name} is busy. Try again in a moment.`);
    case "refused":
      return line(`${name} couldn't answer that. Try asking another way.`);
    case "network":
      return line(
        typeof error.message === "string" && error.message !== ""
          ? error.message
          : `Can't reach ${name}. Check your internet connection.`,
      );
    case "cancelled":
      return line("Stopped.");
    default:
      return line(GENERAL);
  }
}

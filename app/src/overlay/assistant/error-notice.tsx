/** The error notice under a failed answer: a thin view of `noticeFor`. */
import { commands, Glyph, ProviderLogo, type AiError } from "../../shared";
import { noticeFor, type NoticeButton } from "./notice";

const ACTIONS: Record<NoticeButton["calls"], () => Promise<unknown>> = {
  show_main: () => commands.showMain(),
  open_usage: () => commands.openUsage(),
};

// Nothing is shown when these fail: the window or page simply does not open.
const press = (button: NoticeButton) => () => void ACTIONS[button.calls]().catch(() => {});

export function ErrorNotice({ error, provider }: { error: AiError; provider?: string | null }) {
  const notice = noticeFor(error, provider);
  if (notice.kind === "limit") {
    return (
      <div class="ov-error ov-limit">
        <div class="ov-limit-who">
          <ProviderLogo provider="chatgpt" size={16} /> {notice.who}
        </div>
        <div class="ov-limit-title">{notice.title}</div>
        <div class="ov-limit-text">{notice.text}</div>
        <button type="button" class="ov-btn ov-btn-primary" onClick={press(notice.button)}>
          {notice.button.label}
          <Glyph name="external" size={12} />
        </button>
      </div>
    );
  }
  return (
    <div class="ov-error">
      <p>{notice.text}</p>
      {notice.button && (
        <button type="button" class="ov-btn" onClick={press(notice.button)}>
          {notice.button.label}
        </button>
      )}
    </div>
  );
}

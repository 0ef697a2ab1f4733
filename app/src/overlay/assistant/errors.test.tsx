import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it } from "vitest";
import type { FakeBackend } from "../../../test/fake-backend";
import { fakeWindow, removeFakeWindow, settle } from "../../../test/fake-window";
import { images } from "../../shared";
import { ErrorNotice } from "./error-notice";
import { asAssistantError, assistantError, errorFromProvider } from "./errors";
import { noticeFor } from "./notice";

describe("errorFromProvider", () => {
  it.each([
    [
      "a numeric code passed over for the status",
      { code: 429, status: "RESOURCE_EXHAUSTED", message: "Quota exceeded." },
      "limit",
      "RESOURCE_EXHAUSTED",
      "Quota exceeded.",
    ],
    [
      "an unknown code without a message",
      { code: "teapot" },
      "other",
      null,
      "The AI reported an error.",
    ],
    [
      "the code before the type",
      { code: "insufficient_quota", type: "rate_limit_exceeded", message: "Out of quota." },
      "billing",
      "insufficient_quota",
      "Out of quota.",
    ],
    [
      "a type when the code is unknown",
      { code: "x", type: "overloaded_error", message: "" },
      "unavailable",
      "overloaded_error",
      "The AI reported an error.",
    ],
    [
      "a ChatGPT plan code",
      { code: "subscription_sharing_user_not_eligible", message: "Not on this plan." },
      "noteligible",
      "subscription_sharing_user_not_eligible",
      "Not on this plan.",
    ],
    [
      "an inherited member name",
      { code: "constructor" },
      "other",
      null,
      "The AI reported an error.",
    ],
    [
      "a message that is not text",
      { type: "api_error", message: 5 },
      "unavailable",
      "api_error",
      "The AI reported an error.",
    ],
    ["a text", "overloaded_error", "other", null, "The AI reported an error."],
    ["a list", [{ code: "server_error" }], "other", null, "The AI reported an error."],
    ["null", null, "other", null, "The AI reported an error."],
    ["nothing", undefined, "other", null, "The AI reported an error."],
  ])("reads %s", (_, error, kind, code, message) => {
    expect(errorFromProvider(error)).toEqual({
      kind,
      status: null,
      code,
      param: null,
      message,
      requestId: null,
    });
  });

  it("knows every code of the table by its kind", () => {
    const kinds = Object.fromEntries(
      [
        "subscription_sharing_usage_limit_exceeded",
        "subscription_sharing_usage_unavailable",
        "subscription_sharing_user_unavailable",
        "subscription_sharing_user_not_eligible",
        "subscription_sharing_invalid_user",
        "insufficient_quota",
        "rate_limit_exceeded",
        "server_error",
        "rate_limit_error",
        "overloaded_error",
        "api_error",
        "authentication_error",
        "permission_error",
        "billing_error",
        "invalid_request_error",
        "RESOURCE_EXHAUSTED",
        "UNAVAILABLE",
        "INTERNAL",
        "PERMISSION_DENIED",
        "UNAUTHENTICATED",
        "INVALID_ARGUMENT",
        "FAILED_PRECONDITION",
      ].map((code) => [code, errorFromProvider({ status: code }).kind]),
    );
    expect(kinds).toEqual({
      subscription_sharing_usage_limit_exceeded: "limit",
      subscription_sharing_usage_unavailable: "unavailable",
      subscription_sharing_user_unavailable: "unavailable",
      subscription_sharing_user_not_eligible: "noteligible",
      subscription_sharing_invalid_user: "signin",
      insufficient_quota: "billing",
      rate_limit_exceeded: "limit",
      server_error: "unavailable",
      rate_limit_error: "limit",
      overloaded_error: "unavailable",
      api_error: "unavailable",
      authentication_error: "signin",
      permission_error: "signin",
      billing_error: "billing",
      invalid_request_error: "invalid",
      RESOURCE_EXHAUSTED: "limit",
      UNAVAILABLE: "unavailable",
      INTERNAL: "unavailable",
      PERMISSION_DENIED: "signin",
      UNAUTHENTICATED: "signin",
      INVALID_ARGUMENT: "invalid",
      FAILED_PRECONDITION: "noteligible",
    });
  });
});

describe("asAssistantError", () => {
  it.each([
    [
      "keeps a record with a kind",
      { kind: "cancelled", message: "Stopped." },
      { kind: "cancelled", message: "Stopped." },
    ],
    [
      "makes a sentence other",
      "Quillory's window isn't connected to the app.",
      assistantError("other", "Quillory's window isn't connected to the app."),
    ],
    ["makes a record without a kind other", { message: "Boom" }, assistantError("other", "Boom")],
    ["makes anything else other", 7, assistantError("other", "Something went wrong.")],
  ])("%s", (_, error, expected) => {
    expect(asAssistantError(error)).toEqual(expected);
  });
});

describe("noticeFor", () => {
  const error = (kind: string, message = "") => ({ kind, message });
  const openQuillory = { label: "Open Quillory", calls: "show_main" };
  const line = (text: string, button?: object) =>
    button ? { kind: "line", text, button } : { kind: "line", text };

  it("gives ChatGPT's usage limit a notice of its own", () => {
    expect(noticeFor(error("limit", "Usage limit"), "chatgpt")).toEqual({
      kind: "limit",
      who: "ChatGPT",
      title: "Usage limit reached",
      text: "Review your plan or this app's limit in ChatGPT settings.",
      button: { label: "Manage usage ", calls: "open_usage" },
    });
  });

  // Each kind for ChatGPT, for a provider with a key, and without a provider.
  it.each([
    [
      "signin",
      line("Your ChatGPT connection ended.", { label: "Connect again", calls: "show_main" }),
      line("Claude didn't accept your key.", openQuillory),
      line("Choose an AI in Quillory to start asking.", openQuillory),
    ],
    [
      "limit",
      undefined,
      line("Claude is getting too many questions. Try again in a minute."),
      line("The AI is getting too many questions. Try again in a minute."),
    ],
    [
      "billing",
      line("Your OpenAI account is out of credit."),
      line("Your Anthropic account is out of credit."),
      line("Your The AI account is out of credit."),
    ],
    [
      "unavailable",
      line("ChatGPT is busy. Try again in a moment."),
      line("Claude is busy. Try again in a moment."),
      line("The AI is busy. Try again in a moment."),
    ],
    [
      "noteligible",
      line("Talvon needs ChatGPT Plus or Pro.", openQuillory),
      line("Claude can't answer with this key.", openQuillory),
      line("The AI can't answer with this key.", openQuillory),
    ],
    [
      "refused",
      line("ChatGPT couldn't answer that. Try asking another way."),
      line("Claude couldn't answer that. Try asking another way."),
      line("The AI couldn't answer that. Try asking another way."),
    ],
    ["invalid", ...Array(3).fill(line("Something went wrong. Try asking again."))],
    [
      "network",
      line("Can't reach ChatGPT. Check your internet connection."),
      line("Can't reach Claude. Check your internet connection."),
      line("Can't reach The AI. Check your internet connection."),
    ],
    ["cancelled", ...Array(3).fill(line("Stopped."))],
    ["other", ...Array(3).fill(line("Something went wrong. Try asking again."))],
    ["http", ...Array(3).fill(line("Something went wrong. Try asking again."))],
  ])("reads %s", (kind, chatgpt, anthropic, none) => {
    if (chatgpt) expect(noticeFor(error(kind), "chatgpt")).toEqual(chatgpt);
    expect(noticeFor(error(kind), "anthropic")).toEqual(anthropic);
    expect(noticeFor(error(kind), null)).toEqual(none);
    // A provider id the page does not know reads as no provider.
    expect(noticeFor(error(kind), "someone-else")).toEqual(none);
  });

  it.each([
    ["network", "The answer was cut off. Ask again.", "The answer was cut off. Ask again."],
    ["cancelled", "Partly answered", "Stopped."],
    ["other", "HTTP 418", "Something went wrong. Try asking again."],
  ])("shows a %s record's own message only for the network", (kind, message, text) => {
    expect(noticeFor(error(kind, message), "gemini")).toEqual(line(text));
  });
});

describe("ErrorNotice", () => {
  let root: HTMLElement;
  let fake: FakeBackend;

  function draw(kind: string, provider: string | null): HTMLElement {
    fake = fakeWindow();
    root = document.createElement("div");
    document.body.append(root);
    act(() =>
      render(<ErrorNotice error={assistantError(kind as "other", "")} provider={provider} />, root),
    );
    return root;
  }

  afterEach(() => {
    act(() => render(null, root));
    document.body.innerHTML = "";
    removeFakeWindow();
  });

  it("shows ChatGPT's usage limit with its logo and a button to the usage page", async () => {
    const at = draw("limit", "chatgpt");
    const notice = at.querySelector(".ov-error.ov-limit")!;
    expect(notice.querySelector(".ov-limit-who")!.textContent).toBe(" ChatGPT");
    expect(notice.querySelector(".ov-limit-who img")!.getAttribute("src")).toBe(
      images.chatgptLogoWhite,
    );
    expect(notice.querySelector(".ov-limit-who img")!.getAttribute("width")).toBe("16");
    expect(notice.querySelector(".ov-limit-title")!.textContent).toBe("Usage limit reached");
    expect(notice.querySelector(".ov-limit-text")!.textContent).toBe(
      "Review your plan or this app's limit in ChatGPT settings.",
    );
    const button = notice.querySelector<HTMLButtonElement>("button.ov-btn.ov-btn-primary")!;
    expect(button.textContent).toBe("Manage usage ");
    expect(button.querySelector("svg.glyph")!.getAttribute("width")).toBe("12");
    button.click();
    await settle();
    expect(fake.names()).toEqual(["open_usage"]);
  });

  it("shows one line, and a button back to the main window where that helps", async () => {
    const at = draw("signin", "chatgpt");
    expect(at.querySelector(".ov-error p")!.textContent).toBe("Your ChatGPT connection ended.");
    const button = at.querySelector<HTMLButtonElement>(".ov-error button.ov-btn")!;
    expect(button.textContent).toBe("Connect again");
    button.click();
    await settle();
    expect(fake.names()).toEqual(["show_main"]);
  });

  it("shows a line without a button for the rest", () => {
    const at = draw("unavailable", "gemini");
    expect(at.querySelector(".ov-error")!.innerHTML).toBe(
      "<p>Gemini is busy. Try again in a moment.</p>",
    );
  });
});

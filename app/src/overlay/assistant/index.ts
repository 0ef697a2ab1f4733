/**
 * The assistant client of the overlay: request bodies for each provider,
 * stream readers, error records and notices, and the question loop with its
 * tools. Framework-free apart from the notice's thin view.
 */
export {
  britishDate,
  buildInstructions,
  characterFacts,
  geminiSchema,
  providerAdapter,
  TOOLS,
} from "./bodies";
export type { Conversation, Picture, ProviderAdapter, ToolResult } from "./bodies";
export { ErrorNotice } from "./error-notice";
export { asAssistantError, assistantError, errorFromProvider, isAssistantError } from "./errors";
export {
  compactItems,
  EARLIER_LOOKUP,
  GAVE_UP,
  joinAnswer,
  runQuestion,
  runTool,
  sectionLabels,
  toolFailure,
} from "./loop";
export type { Answer, Question, ToolContext } from "./loop";
export { modelForQuestion } from "./model";
export { noticeFor } from "./notice";
export type { Notice, NoticeButton } from "./notice";
export { anthropicParser, geminiParser, responsesParser } from "./readers";
export type { RoundOutcome, Stop, StreamReader, ToolCall } from "./readers";

/**
 * The assistant's error records: the ones the page makes itself, the ones
 * read from a provider's error object in the stream, and whatever else a
 * question can fail with.
 */
import { errorText, type AiError, type AiErrorKind } from "../../shared";
import { isObject } from "./json";

/** A record made in the page: no status, parameter or request id. */
export function assistantError(kind: AiErrorKind, message: string, code?: string): AiError {
  return { kind, status: null, code: code ?? null, param: null, message, requestId: null };
}

/** A provider's error codes (and types and statuses) by the kind they mean. */
const PROVIDER_CODES: ReadonlyMap<string, AiErrorKind> = new Map([
  ["subscription_sharing_usage_limit_exceeded", "limit"],
  ["subscription_sharing_usage_unavailable", "unavailable"],
  ["subscription_sharing_user_unavailable", "unavailable"],
  ["subscription_sharing_user_not_eligible", "noteligible"],
  ["subscription_sharing_invalid_user", "signin"],
  ["insufficient_quota", "billing"],
  ["rate_limit_exceeded", "limit"],
  ["server_error", "unavailable"],
  ["rate_limit_error", "limit"],
  ["overloaded_error", "unavailable"],
  ["api_error", "unavailable"],
  ["authentication_error", "signin"],
  ["permission_error", "signin"],
  ["billing_error", "billing"],
  ["invalid_request_error", "invalid"],
  ["RESOURCE_EXHAUSTED", "limit"],
  ["UNAVAILABLE", "unavailable"],
  ["INTERNAL", "unavailable"],
  ["PERMISSION_DENIED", "signin"],
  ["UNAUTHENTICATED", "signin"],
  ["INVALID_ARGUMENT", "invalid"],
  ["FAILED_PRECONDITION", "noteligible"],
]);

/**
 * The record for an error object a provider put in its stream. Anything
 * that is not an object counts as an empty one.
 */
export function errorFromProvider(error: unknown): AiError {
  const object = isObject(error) ? error : {};
  const code = [object.code, object.type, object.status].find(
    (value): value is string => typeof value === "string" && PROVIDER_CODES.has(value),
  );
  const message =
    typeof object.message === "string" && object.message !== ""
      ? object.message
      : "The AI reported an error.";
  return assistantError(code ? PROVIDER_CODES.get(code)! : "other", message, code);
}

/** Whether a failure is an assistant error record: an object with a kind. */
export function isAssistantError(error: unknown): error is AiError {
  return isObject(error) && typeof error.kind === "string";
}

/** Any failure of a question as a record: other failures become `other` with their sentence. */
export function asAssistantError(error: unknown): AiError {
  return isAssistantError(error) ? error : assistantError("other", errorText(error));
}

/** The model a question goes to, from the provider's live list. */
import { chooseModel, type ModelCache } from "../../shared";
import { asAssistantError, assistantError } from "./errors";

/**
 * Chooses the model of a question of `provider`, loading its list when the
 * kept one is another provider's. Fails with `ai_models`'s error, or with
 * `noteligible` when the provider lists no model at all.
 */
export async function modelForQuestion(
  cache: ModelCache,
  provider: string,
  saved?: string | null,
): Promise<string> {
  let list;
  try {
    list = await cache.listFor(provider);
  } catch (error) {
    throw asAssistantError(error);
  }
  const model = chooseModel(provider, list, saved);
  if (model === undefined) throw assistantError("noteligible", "");
  return model;
}

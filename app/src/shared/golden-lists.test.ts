import { describe, expect, it } from "vitest";

import aiErrorKinds from "./golden/ai-error-kinds.json";
import { BACKEND_AI_ERROR_KINDS } from "./types";

// The backend writes the lists under golden/ from its own constants; the
// page's copies must name the same things, so that a kind added or renamed
// on either side fails here.
describe("the lists the page shares with the backend", () => {
  it("knows every kind of assistant error the backend sends, and no other", () => {
    expect([...BACKEND_AI_ERROR_KINDS].sort()).toEqual([...aiErrorKinds].sort());
  });
});

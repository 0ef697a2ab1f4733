/*
 * Renders a sign-in's result page as one self-contained HTML document, its style inline, so the
 * browser needs nothing more from a listener that is about to close.
 */
#include <fmt/format.h>

#include "handoff/handoff.h"

namespace handoff {

std::string page(std::string_view title, std::string_view message) {
  // Doubled braces come out as single CSS braces; `{0}` puts the title in both places.
  return fmt::format(
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>{0}</title>"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><style>"
      "body{{margin:0;min-height:100vh;display:grid;place-items:center;background:#13110e;"
      "color:#efe8da;font:16px/1.5 -apple-system,BlinkMacSystemFont,'Segoe UI',sans-serif}}"
      "main{{text-align:center;padding:32px}}"
      "h1{{font-size:24px;margin:0 0 8px;color:#f3cd72}}"
      "p{{margin:0;color:#b3aa9a}}"
      "</style></head><body><main><h1>{0}</h1><p>{1}</p></main></body></html>",
      title, message);
}

}  // namespace handoff

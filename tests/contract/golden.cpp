/*
 * Lays out compact JSON over several lines and compares it with a stored file, or rewrites that
 * file on request. Both paths use the same indented text, so an update writes what the next run
 * compares. The comparison is of text, so the order of keys and the spelling of numbers count.
 */
#include "golden.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace contract_test {

namespace fs = std::filesystem;

// A single pass that does not validate: the input must be compact JSON with balanced brackets, as
// depth may not go below zero.
std::string indented(std::string_view json) {
  std::string out;
  int depth = 0;
  bool in_text = false;
  bool escaped = false;
  auto newline = [&] { out += '\n' + std::string(2 * depth, ' '); };
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_text) {
      out += c;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_text = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_text = true;
        out += c;
        break;
      case '{':
      case '[':
        out += c;
        // An empty object or list stays on its line.
        if (i + 1 < json.size() && (json[i + 1] == '}' || json[i + 1] == ']')) {
          // Consumes the closing bracket here, so its own case never lowers depth for it.
          out += json[++i];
        } else {
          ++depth;
          newline();
        }
        break;
      case '}':
      case ']':
        --depth;
        newline();
        out += c;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
  return out + '\n';
}

void expect_golden(std::string_view name, std::string_view json) {
  const fs::path file = fs::path(QY_GOLDEN_DIR) / (std::string(name) + ".json");
  const std::string want = indented(json);
  const char* update = std::getenv("QY_UPDATE_GOLDEN");
  if (update != nullptr && std::string_view(update) == "1") {
    if (!fs::exists(file) || testing_support::read_file(file) != want) {
      testing_support::write_file(file, want);
    }
    return;
  }
  // ASSERT leaves this function, not the calling test, which goes on to its next file.
  ASSERT_TRUE(fs::exists(file))
      << file
      << " is missing. Write it with QY_UPDATE_GOLDEN=1 build/dev/tests/contract/contract_test";
  EXPECT_EQ(testing_support::read_file(file), want)
      << "The backend no longer writes what the pages were checked against in " << file
      << ". If the change is meant, refresh the golden files with\n"
      << "  QY_UPDATE_GOLDEN=1 build/dev/tests/contract/contract_test\n"
      << "then make the front end agree (cd app && npm test) and commit both.";
}

}  // namespace contract_test

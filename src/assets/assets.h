#pragma once
// The front end's files, compiled into the program as raw brotli streams, and
// the script hashes the pages' security policy allows.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace assets {

// One stored file.
struct Entry {
  std::string_view key;           // the path the pages ask for: "/index.html"
  std::string_view content_type;  // by the file's extension
  std::string_view compressed;    // the file as a raw brotli stream
};

// A fixed set of files looked up by exact key (case-sensitive, no
// normalisation). Nothing is cached: every `get` decodes again.
class AssetSet {
 public:
  // `script_hashes` is sorted; both spans must outlive the set.
  constexpr AssetSet(std::span<const Entry> entries,
                     std::span<const std::string_view> script_hashes)
      : entries_(entries), script_hashes_(script_hashes) {}

  // The file's bytes; none for a key outside the set and for a stream that
  // does not decode.
  std::optional<std::string> get(std::string_view key) const;
  std::optional<std::string_view> content_type(std::string_view key) const;
  std::vector<std::string_view> keys() const;

  // The script sources to add to a page's security policy: "'sha256-<base64>'"
  // of every script file, sorted, followed by the page's own inline scripts
  // (none: the build refuses pages with inline scripts).
  std::vector<std::string_view> csp_hashes(std::string_view page) const;

 private:
  const Entry* find(std::string_view key) const;

  std::span<const Entry> entries_;
  std::span<const std::string_view> script_hashes_;
};

// The front end built together with this program.
const AssetSet& embedded();

}  // namespace assets

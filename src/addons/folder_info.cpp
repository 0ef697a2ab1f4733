#include "addons/addons.h"
#include "files/files.h"
#include "text/text.h"

namespace addons {

fs::path addons_dir(const fs::path& client) {
  return client / "Interface" / "AddOns";
}

AddonInfo info(const fs::path& client, std::string_view folder) {
  return folder_info(addons_dir(client) / folder, folder);
}

namespace {

// Listings come sorted by name, so the first match is the same on every
// file system.
std::optional<fs::path> toc_file(const fs::path& path, std::string_view folder) {
  for (const auto& e : files::entries(path)) {
    if (e.kind == files::Kind::Regular && text::is_valid_utf8(e.name) &&
        e.name.starts_with(folder) && e.name.ends_with(".toc"))
      return e.path;
  }
  return std::nullopt;
}

std::optional<std::string> version_of(std::string_view content) {
  constexpr std::string_view prefix = "## Version:";
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  while (!content.empty()) {
    const size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
    line = text::trim(line);
    while (line.starts_with(bom)) line.remove_prefix(bom.size());
    if (line.starts_with(prefix)) {
      const std::string_view rest = text::trim(line.substr(prefix.size()));
      if (rest.empty()) return std::nullopt;
      return std::string(rest);
    }
  }
  return std::nullopt;
}

}  // namespace

AddonInfo folder_info(const fs::path& path, std::string_view folder) {
  const auto toc = toc_file(path, folder);
  if (!toc) return {};
  auto content = files::read_all(*toc);
  const bool readable = content && text::is_valid_utf8(*content);
  return {.installed = true, .version = readable ? version_of(*content) : std::nullopt};
}

void write(json::Writer& out, const AddonInfo& info) {
  out.begin_object().key("installed").value(info.installed).key("version").value(info.version);
  out.end_object();
}

}  // namespace addons

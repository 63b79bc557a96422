/*
 * Turns an image name into an ordered list of places to try. ImageFileName maps a name to a path
 * under one folder, ImageCandidates does so for the name and then its alias, and ImageAliases
 * supplies that alias from a parsed table. Nothing here checks that a file exists; the caller
 * walks the list.
 */
#include "gui/images/ImageLookup.h"

#include "core/tools/FileTools.h"

namespace kes::gui {

namespace {
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}
}  // namespace

std::filesystem::path ImageFileName(const std::filesystem::path& folder, std::string_view name) {
  if (name.empty()) return {};
  std::string relative;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // A pair of underscores is consumed whole, left to right: "a__b" gives "a/b.png", "a___b"
    // gives "a/_b.png", and a single underscore stays.
    if (name[i] == '_' && i + 1 < name.size() && name[i + 1] == '_') {
      relative += '/';
      ++i;
    } else {
      relative += name[i];
    }
  }
  relative += ".png";
  return SafeJoin(folder, relative);
}

std::vector<ImageSource> ImageCandidates(const std::vector<std::filesystem::path>& folders,
                                         std::string_view name, std::string_view alias) {
  std::vector<ImageSource> out;
  auto files = [&](std::string_view n) {
    for (const auto& folder : folders) {
      std::filesystem::path file = ImageFileName(folder, n);
      // An empty path means the name was refused for this folder, so only the built-in entries
      // remain for it.
      if (!file.empty()) out.push_back({ImageSource::Kind::File, std::move(file), {}});
    }
  };
  files(name);
  if (!alias.empty()) files(alias);
  if (!alias.empty()) out.push_back({ImageSource::Kind::Builtin, {}, std::string(alias)});
  out.push_back({ImageSource::Kind::Builtin, {}, std::string(name)});
  return out;
}

void ImageAliases::Parse(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string raw(text.substr(start, end - start));
    start = end + 1;
    const std::size_t eq = raw.find('=');
    // Lines without "=" or with nothing before it are skipped; a repeated name takes the later
    // value.
    if (eq == std::string::npos || eq == 0) continue;
    std::string value = raw.substr(eq + 1);
    // Drops the carriage return of CRLF files, which would otherwise end up in the file name.
    while (!value.empty() && (value.back() == '\r' || value.back() == ' '))
      value.pop_back();
    table_[Lower(raw.substr(0, eq))] = value;
  }
}

std::string ImageAliases::Find(std::string_view name) const {
  auto it = table_.find(Lower(name));
  return it == table_.end() ? std::string() : it->second;
}

std::vector<std::string> ImageAliases::Names() const {
  std::vector<std::string> names;
  for (const auto& [n, v] : table_)
    names.push_back(n);
  return names;
}

}  // namespace kes::gui

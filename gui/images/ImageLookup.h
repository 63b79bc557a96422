#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kes::gui {

/// One place an image may come from: a PNG file, or a built-in image by name.
struct ImageSource {
  enum class Kind { File, Builtin };
  Kind kind = Kind::Builtin;
  std::filesystem::path file;  // Kind::File
  std::string builtin;         // Kind::Builtin
  friend bool operator==(const ImageSource&, const ImageSource&) = default;
};

/// The file of image `name` in `folder`: every "__" a folder level, then ".png"; empty when the
/// name would leave the folder (it goes through SafeJoin).
std::filesystem::path ImageFileName(const std::filesystem::path& folder, std::string_view name);

/// Where image `name` is looked for, first to last: its file in each images folder, the alias's
/// file in each folder, the built-in alias, then the built-in name. Pure; any thread.
std::vector<ImageSource> ImageCandidates(const std::vector<std::filesystem::path>& folders,
                                         std::string_view name, std::string_view alias);

/// The alias table ("name=value" lines; names compared without case). Plain value.
class ImageAliases {
 public:
  void Parse(std::string_view text);
  /// The alias of `name`, "" when none.
  std::string Find(std::string_view name) const;
  std::size_t Size() const noexcept { return table_.size(); }
  std::vector<std::string> Names() const;

 private:
  std::map<std::string, std::string> table_;  // lower-case name -> value
};

}  // namespace kes::gui

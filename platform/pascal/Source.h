#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kpascal {

/// Identifies one source text of a compilation: 0 is the main file, includes count up.
using FileId = std::uint32_t;

/// A place in a source text: file, row and column, both counted from 1; columns count
/// characters (UTF-8 code points), not bytes, so tabs and multi-byte letters are one each.
struct Pos {
  FileId file = 0;
  std::uint32_t row = 1;
  std::uint32_t col = 1;
  friend bool operator==(const Pos&, const Pos&) = default;
};

/// One source text with its name as the host resolved it. Immutable after creation; the
/// tokens and the syntax tree point into `text`, so it lives as long as its `SourceSet`.
struct SourceFile {
  FileId id = 0;
  std::string name;
  std::string text;
};

/// The source texts of one compilation, owned here and addressed by id. Used by the thread
/// that compiles; not shared.
class SourceSet {
 public:
  /// The largest total of source bytes one compilation takes in, includes counted.
  static constexpr std::size_t kMaxTotalBytes = std::size_t{64} << 20;

  /// Adds a text and answers its file, or null when the total would pass kMaxTotalBytes.
  const SourceFile* Add(std::string name, std::string text);
  const SourceFile& Get(FileId id) const { return *files_.at(id); }
  std::size_t Count() const { return files_.size(); }
  std::size_t TotalBytes() const { return totalBytes_; }

 private:
  std::vector<std::unique_ptr<SourceFile>> files_;
  std::size_t totalBytes_ = 0;
};

}  // namespace kpascal

/*
 * Takes in the source texts of a compilation, numbering them in order of arrival within a byte
 * budget.
 */
#include "platform/pascal/Source.h"

namespace kpascal {

const SourceFile* SourceSet::Add(std::string name, std::string text) {
  // Subtracting from the limit avoids the overflow a sum could have.
  if (text.size() > kMaxTotalBytes - totalBytes_) return nullptr;
  totalBytes_ += text.size();
  auto file = std::make_unique<SourceFile>();
  file->id = static_cast<FileId>(files_.size());
  file->name = std::move(name);
  file->text = std::move(text);
  files_.push_back(std::move(file));
  return files_.back().get();
}

}  // namespace kpascal

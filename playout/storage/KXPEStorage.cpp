#include "playout/storage/KXPEStorage.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "core/i18n/Translation.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/object/Exceptions.h"
#include "core/tools/FileTools.h"
#include "core/tools/StringList.h"
#include "core/tools/StringsAdapter.h"

namespace kes {

namespace fs = std::filesystem;

namespace {

Ref<IStrings> KXPEFileFilters() {
  Ref<IStrings> filters = TStringsAdapter::Create();
  AddFileFilter(filters, TrNoop("Kestrova exported playlist"), "kxpe");
  return filters;
}

/// The folder of a playlist file, absolute and without "." or ".." parts.
fs::path FolderOf(const std::string& fileName) {
  return fs::absolute(fs::path(fileName)).lexically_normal().parent_path();
}

struct TextLessAscii {
  bool operator()(const std::string& a, const std::string& b) const noexcept {
    return CompareTextAscii(a, b) < 0;
  }
};

/// The file names used in the export folder, compared without regard to case, so that the
/// exported folder stays usable on file systems that ignore case.
using TNameSet = std::set<std::string, TextLessAscii>;

/// `bareName`, or "stem (2).ext", "stem (3).ext", ... when that name is taken; the result is
/// taken into `used`.
std::string ClaimName(const std::string& bareName, TNameSet& used) {
  std::string name = bareName;
  const fs::path path(bareName);
  const std::string stem = path.stem().string();
  const std::string extension = path.extension().string();
  for (int n = 2; used.count(name) != 0; ++n)
    name = stem + " (" + std::to_string(n) + ")" + extension;
  used.insert(name);
  return name;
}

bool SameFolder(const fs::path& a, const fs::path& b) {
  if (a == b) return true;
  // The same folder reached through a link.
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

}  // namespace

void TKXPEPlaylistExporter::SavePlaylist(const Ref<IPlaylist>& playlist, const std::string& fileName,
                                         const Ref<IProgressIndicator>& progressIndicator) {
  if (!playlist) throw EInvalidPointer("No playlist to export.");
  const fs::path exportFolder = FolderOf(fileName);
  Ref<IPlaylist> clone = As<IPlaylist>(playlist->Clone());
  Ref<IProgressIndicator> progress = progressIndicator ? progressIndicator : Make<TDummyProgressIndicator>();

  TNameSet used;
  used.insert(fs::path(fileName).filename().string());
  // Items whose file lies elsewhere, by source; renamed once the copies have their names.
  std::map<fs::path, std::vector<Ref<IFilePlaylistItem>>> toCopy;
  const std::int32_t count = clone->GetCount();
  for (std::int32_t i = 0; i < count; ++i) {
    Ref<IPlaylistItem> item = clone->GetItem(i);
    // The exported items must not refer to this station's database; the persistent ID is the
    // one written to the file.
    item->SetDatabase("");
    item->SetDatabaseID("");
    item->SetPersistentDatabaseID("");
    Ref<IFilePlaylistItem> file = Query<IFilePlaylistItem>(item);
    if (!file || file->GetLocationType() != fltLocal) continue;
    const std::string name = file->GetFilename();
    if (name.empty()) continue;
    const fs::path source = fs::absolute(fs::path(name)).lexically_normal();
    if (SameFolder(source.parent_path(), exportFolder)) {
      // Already beside the playlist: it keeps its name and no copy takes that name.
      const std::string bare = source.filename().string();
      used.insert(bare);
      file->SetFilename(bare);
    } else {
      toCopy[source].push_back(file);
    }
  }

  // One copy per source file, in name order without regard to case (exact order among names
  // that differ in case only, which are different files here).
  std::vector<fs::path> sources;
  sources.reserve(toCopy.size());
  for (const auto& [source, items] : toCopy)
    sources.push_back(source);
  std::stable_sort(sources.begin(), sources.end(), [](const fs::path& a, const fs::path& b) {
    return CompareTextAscii(a.string(), b.string()) < 0;
  });
  std::vector<std::pair<fs::path, std::string>> copies;
  copies.reserve(sources.size());
  for (const fs::path& source : sources) {
    std::string target = ClaimName(source.filename().string(), used);
    for (const Ref<IFilePlaylistItem>& file : toCopy[source])
      file->SetFilename(target);
    copies.emplace_back(source, std::move(target));
  }

  std::vector<std::string> failed;
  progress->SetMax(static_cast<std::int32_t>(copies.size()));
  progress->SetTitle(Tr("Copy files..."));
  progress->StartProgress();
  try {
    for (const auto& [source, target] : copies) {
      progress->SetCurrentItem(source.string());
      try {
        CopyFileChecked(source, exportFolder / target, false);
      } catch (const std::exception&) {
        failed.push_back(source.string());
      }
      progress->StepIt();
    }
  } catch (...) {
    progress->StopProgress();
    throw;
  }
  progress->StopProgress();

  Make<TKXPPlaylistExporter>(Instance())->SavePlaylist(clone, fileName, progress);
  if (!failed.empty()) throw EMessage(TrFormat("Some files could not be copied: %s", {JoinNames(failed)}));
}

bool TKXPEPlaylistExporter::Class::SupportsExtension(const std::string& extension) const {
  return StorageExtensionIs(extension, {"KXPE"});
}

Ref<IStrings> TKXPEPlaylistExporter::Class::GetFileFilters() const {
  return KXPEFileFilters();
}

Ref<IPlaylist> TKXPEPlaylistImporter::LoadPlaylist(const std::string& fileName,
                                                   const Ref<IDatabase>& referenceDatabase,
                                                   const Ref<IProgressIndicator>& progressIndicator) {
  const fs::path importFolder = FolderOf(fileName);
  Ref<IPlaylist> playlist =
      Make<TKXPPlaylistImporter>(Instance())->LoadPlaylist(fileName, referenceDatabase, progressIndicator);
  const std::int32_t count = playlist->GetCount();
  for (std::int32_t i = 0; i < count; ++i) {
    Ref<IFilePlaylistItem> file = Query<IFilePlaylistItem>(playlist->GetItem(i));
    if (!file || file->GetLocationType() != fltLocal) continue;
    const fs::path stored(file->GetFilename());
    if (stored.empty()) continue;
    // The stored name is appended as it stands (also a name with folders in it), so that a
    // list someone edited by hand still points where its author meant, relative to this folder.
    std::string folder = importFolder.string();
    if (!folder.empty() && folder.back() != '/') folder += '/';
    file->SetFilename(folder + stored.string());
  }
  return playlist;
}

bool TKXPEPlaylistImporter::Class::SupportsExtension(const std::string& extension) const {
  return StorageExtensionIs(extension, {"KXPE"});
}

Ref<IStrings> TKXPEPlaylistImporter::Class::GetFileFilters() const {
  return KXPEFileFilters();
}

}  // namespace kes

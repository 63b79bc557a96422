#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/factory/Factory.h"
#include "core/interfaces/IPlaylist.h"
#include "core/interfaces/IPlaylistStorage.h"
#include "core/object/Exceptions.h"
#include "playout/engine/CoreModule.h"
#include "playout/export/PlaylistExportModule.h"
#include "playout/items/FilePlaylistItem.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes::test {

/// A test instance whose real factory holds what the core module and the playlist export module
/// register, in the program's order, and a temporary folder. Test thread only.
class StoragesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    instance_->SetFactory(&factory_);
    core_ = Make<TCoreModule>(data_);
    core_->Initialize();
    export_ = Make<TPlaylistExportModule>(data_);
    export_->Initialize();
  }
  void TearDown() override {
    export_->Finalize();
    core_->Finalize();
    export_ = nullptr;
    core_ = nullptr;
    instance_->SetFactory(nullptr);
  }

  /// The first class of `category` that takes `extension`, the way playlists and file dialogs
  /// choose a storage; null when none does.
  Ref<IFactoryClass> StorageFor(const Guid& category, const std::string& extension) {
    for (const Ref<IFactoryClass>& cls : factory_.GetClasses(category)) {
      Ref<IFileStorageClass> storage = Query<IFileStorageClass>(cls);
      if (storage && storage->SupportsExtension(extension)) return cls;
    }
    return nullptr;
  }
  Ref<IPlaylistImporter> Importer(const std::string& extension) {
    Ref<IFactoryClass> cls = StorageFor(IPlaylistImporter::IID, extension);
    return cls ? As<IPlaylistImporter>(cls->CreateInstance(data_)) : nullptr;
  }
  Ref<IPlaylistExporter> Exporter(const std::string& extension) {
    Ref<IFactoryClass> cls = StorageFor(IPlaylistExporter::IID, extension);
    return cls ? As<IPlaylistExporter>(cls->CreateInstance(data_)) : nullptr;
  }

  /// A local file item for `fileName`, linked to a database entry.
  Ref<TFilePlaylistItem> FileItem(const std::string& fileName) {
    Ref<TFilePlaylistItem> item = Make<TFilePlaylistItem>(data_);
    item->SetFilename(fileName);
    item->SetTitle(std::filesystem::path(fileName).filename().string());
    item->SetDatabase("Music");
    item->SetDatabaseID("4711");
    item->SetPersistentDatabaseID("4711");
    return item;
  }
  static Ref<IInterface> Entry(const Ref<IPlaylistItem>& item) {
    return Ref<IInterface>(static_cast<IPersistentListItem*>(item.get()));
  }
  /// A playlist of local file items, one per name.
  Ref<IPlaylist> PlaylistOf(const std::vector<std::string>& fileNames) {
    Ref<IPlaylist> playlist = factory_.CreatePlaylist();
    playlist->SetTitle("Exported");
    for (const std::string& name : fileNames)
      playlist->Add(Entry(FileItem(name)));
    return playlist;
  }
  static std::vector<std::string> FileNames(const Ref<IPlaylist>& playlist) {
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < playlist->GetCount(); ++i) {
      Ref<IFilePlaylistItem> file = Query<IFilePlaylistItem>(playlist->GetItem(i));
      names.push_back(file ? file->GetFilename() : std::string());
    }
    return names;
  }

  /// Writes `bytes` into a new file, creating its folders.
  static std::string WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  static std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  /// The names of the files in `folder`, sorted.
  static std::vector<std::string> FolderContents(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  Ref<TestInstance> instance_ = MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
  Ref<TCoreModule> core_;
  Ref<TPlaylistExportModule> export_;
  TempFolder folder_;
};

/// Records every call as a line of text ("max 2", "title ...", "item ...", "step", ...). Test
/// thread only.
class RecordingProgress final : public TInterfacedObject, public virtual IProgressIndicator {
 public:
  void StartProgress() override { calls.push_back("start"); }
  void StopProgress() override { calls.push_back("stop"); }
  void SetMax(std::int32_t value) override { calls.push_back("max " + std::to_string(value)); }
  void StepIt() override { calls.push_back("step"); }
  void SetTitle(const std::string& value) override { calls.push_back("title " + value); }
  void SetCurrentItem(const std::string& value) override { calls.push_back("item " + value); }
  bool WasCanceled() override { return false; }
  Ref<IProgressIndicator> CreateSubIndicator() override { return Ref<IProgressIndicator>(this); }

  std::vector<std::string> calls;
};

}  // namespace kes::test

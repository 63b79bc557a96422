/*
 * Runs the playlist file dialogs and passes the chosen files through the factory's importers and
 * exporters. The filters of the classes are merged into one list for the dialog, and ClassOf maps
 * the chosen entry back to a position in the same `classes` vector, so that vector must not change
 * in between. ExecuteOpenPlaylistDialog does the loading for the three other open functions, which
 * add the transfer into a target, a progress window or both. The chosen filter is remembered in
 * the configuration, separately for opening and saving.
 */
#include "gui/tools/PlaylistDialogs.h"

#include "core/i18n/Translation.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/IPlaylistStorage.h"
#include "core/tools/DefaultDirectories.h"
#include "core/tools/StringsAdapter.h"
#include "gui/runtime/Prompter.h"
#include "gui/tools/ProgressForm.h"

namespace kes::gui {

namespace {

constexpr std::string_view kPreferences = "preferences";
constexpr std::string_view kFilterIndex = "FilterIndex";

// Raises for a null instance as well as for one without a factory, so callers that start with it
// may use `instance` and the result unchecked.
Ref<IFactory> FactoryOf(const Ref<IInstanceData>& instance) {
  Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr;
  if (!factory) throw Exception("No factory attached to instance.");
  return factory;
}

// A class that is no file storage class, or has no filter lines, gives an empty list rather than
// an error.
std::vector<FilterEntry> ClassFilter(const Ref<IFactoryClass>& cls) {
  std::vector<FilterEntry> entries;
  Ref<IFileStorageClass> storage = Query<IFileStorageClass>(cls);
  if (!storage) return entries;
  Ref<IStrings> lines = storage->GetFileFilter();
  if (!lines) return entries;
  for (int i = 0; i < lines->GetCount(); ++i)
    entries.emplace_back(lines->GetName(i), lines->GetValueFromIndex(i));
  return entries;
}

}  // namespace

std::vector<std::vector<FilterEntry>> StorageClassFilters(const std::vector<Ref<IFactoryClass>>& classes) {
  std::vector<std::vector<FilterEntry>> filters;
  // A class without filters still gets its empty entry, so that position i here stays class i in
  // `classes`.
  for (const auto& cls : classes)
    filters.push_back(ClassFilter(cls));
  return filters;
}

bool ExecuteOpenPlaylistDialog(const Ref<IInstanceData>& instance, std::vector<Ref<IPlaylist>>& result,
                               const std::string& title, std::vector<std::string>* fileNames,
                               const Ref<IDatabase>& referenceDatabase,
                               const Ref<IProgressIndicator>& progress, bool allowMultiple) {
  Ref<IFactory> factory = FactoryOf(instance);
  Ref<IConfiguration> config = instance->GetConfig();
  const std::vector<Ref<IFactoryClass>> classes = factory->GetClasses(IPlaylistImporter::IID);
  const StorageFilter filter =
      BuildOpenFilter(StorageClassFilters(classes), Tr("All supported files"), Tr("All files"));

  FileRequest request;
  request.title = title;
  request.multiple = allowMultiple;
  request.folder = GetDefaultDirectory(config, "OpenPlaylist", "");
  request.filters = filter.entries;
  // Filter indexes count from 1. The stored one may come from a time with other importers, so it
  // is fitted to the present list; without a configuration the first filter is preselected.
  request.filterIndex =
      ClampFilterIndex(config ? config->ReadInteger(kPreferences, "OpenPlaylist", kFilterIndex, 1) : 1,
                       static_cast<int>(filter.entries.size()));
  const std::optional<FileAnswer> answer = Prompter().OpenFiles(request);
  // Leaving the dialog without a file changes neither `result` nor the stored filter index.
  if (!answer || answer->files.empty()) return false;
  if (config) config->WriteInteger(kPreferences, "OpenPlaylist", kFilterIndex, answer->filterIndex);

  // The dummy stands in for a missing indicator, so the loop below needs no null checks.
  Ref<IProgressIndicator> indicator =
      progress ? progress : Ref<IProgressIndicator>(Make<TDummyProgressIndicator>());
  indicator->SetMax(static_cast<std::int32_t>(answer->files.size()));
  indicator->StartProgress();
  // Negative when the chosen entry belongs to no single class; the playlist then loads the file
  // itself.
  const int classIndex = filter.ClassOf(answer->filterIndex);
  try {
    for (const std::string& file : answer->files) {
      indicator->SetCurrentItem(file);
      // Noted before loading, so when a load throws, the failing file is the last name in the
      // list.
      if (fileNames) fileNames->push_back(file);
      Ref<IPlaylist> playlist;
      if (classIndex >= 0) {
        Ref<IPlaylistImporter> importer =
            As<IPlaylistImporter>(classes[static_cast<std::size_t>(classIndex)]->CreateInstance(instance));
        playlist = importer->LoadPlaylist(file, referenceDatabase, indicator->CreateSubIndicator());
      } else {
        playlist = factory->CreateTemporaryPlaylist();
        playlist->LoadFromFileEx(file, referenceDatabase, indicator->CreateSubIndicator());
      }
      result.push_back(playlist);
      indicator->StepIt();
      // Checked after each file, the last one included. Cancelling drops the whole vector, also
      // playlists the caller had in it before the call.
      if (indicator->WasCanceled()) {
        result.clear();
        indicator->StopProgress();
        return false;
      }
    }
  } catch (...) {
    // StartProgress has been called, so each way out from here on has to call StopProgress: the
    // cancel, the error and the normal end.
    indicator->StopProgress();
    throw;
  }
  indicator->StopProgress();
  return true;
}

bool LoadPlaylistWithDialog(const Ref<IInstanceData>& instance, const Ref<IPlaylist>& target,
                            const std::string& title, std::vector<std::string>* fileNames,
                            const Ref<IDatabase>& referenceDatabase, const Ref<IProgressIndicator>& progress,
                            bool allowMultiple) {
  // Loading goes into this local vector, so `target` is not touched until all the files have
  // loaded.
  std::vector<Ref<IPlaylist>> loaded;
  try {
    if (!ExecuteOpenPlaylistDialog(instance, loaded, title, fileNames, referenceDatabase, progress,
                                   allowMultiple))
      return false;
  } catch (const std::exception& e) {
    // Errors of the dialog and of loading end here as a message; those of the assignment below go
    // to the caller.
    ShowMessage(e.what(), TMsgDlgType::mtError);
    return false;
  }
  if (loaded.empty()) return false;
  // The replacement and the appends share one update bracket, closed on the error path too. With
  // files a, b and c, a replaces the content of `target`, then b and c follow it.
  target->BeginUpdate();
  try {
    target->Assign(Ref<IBaseList>(loaded.front().get()));
    for (std::size_t i = 1; i < loaded.size(); ++i)
      target->Append(Ref<IBaseList>(loaded[i].get()));
  } catch (...) {
    target->EndUpdate();
    throw;
  }
  target->EndUpdate();
  return true;
}

bool LoadPlaylistWithProgressForm(const Ref<IInstanceData>& instance, const Ref<IPlaylist>& target,
                                  const std::string& title, const Ref<IDatabase>& referenceDatabase,
                                  bool allowMultiple) {
  // The wrapper is created here and handed on as the indicator, so the dialog and the progress
  // window share one title.
  Ref<TProgressFormWrapper> progress = Make<TProgressFormWrapper>();
  progress->SetTitle(title);
  return LoadPlaylistWithDialog(instance, target, title, nullptr, referenceDatabase,
                                Ref<IProgressIndicator>(progress.get()), allowMultiple);
}

std::vector<Ref<IPlaylist>> LoadPlaylistsWithDialog(const Ref<IInstanceData>& instance,
                                                    const std::string& title,
                                                    const Ref<IDatabase>& referenceDatabase,
                                                    bool allowMultiple) {
  Ref<TProgressFormWrapper> progress = Make<TProgressFormWrapper>();
  progress->SetTitle(title);
  std::vector<Ref<IPlaylist>> loaded;
  // The returned flag is not needed, as a cancelled dialog leaves `loaded` empty. Unlike
  // LoadPlaylistWithDialog, this lets loading errors through to the caller.
  ExecuteOpenPlaylistDialog(instance, loaded, title, nullptr, referenceDatabase,
                            Ref<IProgressIndicator>(progress.get()), allowMultiple);
  return loaded;
}

bool SavePlaylistWithDialog(const Ref<IInstanceData>& instance, const Ref<IPlaylist>& playlist,
                            const std::string& title, const Ref<IProgressIndicator>& progress,
                            std::string& fileName) {
  Ref<IFactory> factory = FactoryOf(instance);
  Ref<IConfiguration> config = instance->GetConfig();
  const std::vector<Ref<IFactoryClass>> classes = factory->GetClasses(IPlaylistExporter::IID);
  const StorageFilter filter = BuildSaveFilter(StorageClassFilters(classes));
  // Without an exporter filter no dialog is shown. The check also guarantees an element for the
  // `filterIndex - 1` access below.
  if (filter.entries.empty()) return false;

  FileRequest request;
  request.title = title;
  request.folder = GetDefaultDirectory(config, "SavePlaylist", "");
  request.fileName = fileName;
  request.filters = filter.entries;
  request.filterIndex =
      ClampFilterIndex(config ? config->ReadInteger(kPreferences, "SavePlaylist", kFilterIndex, 1) : 1,
                       static_cast<int>(filter.entries.size()));
  request.defaultExtension =
      DefaultExtension(filter.entries[static_cast<std::size_t>(request.filterIndex - 1)]);
  const std::optional<FileAnswer> answer = Prompter().SaveFile(request);
  if (!answer || answer->files.empty()) return false;
  // The answered index is fitted to the list again, because it selects the exporter class and is
  // stored for the next time.
  const int index = ClampFilterIndex(answer->filterIndex, static_cast<int>(filter.entries.size()));
  if (config) config->WriteInteger(kPreferences, "SavePlaylist", kFilterIndex, index);
  Ref<IPlaylistExporter> exporter = As<IPlaylistExporter>(
      classes[static_cast<std::size_t>(filter.ClassOf(index))]->CreateInstance(instance));
  exporter->SavePlaylist(playlist, answer->files.front(), progress);
  // Written only after SavePlaylist has returned, so an exporter's error leaves the caller's name
  // as it was.
  fileName = answer->files.front();
  return true;
}

Ref<IPlaylist> CreatePlaylistFromFiles(const Ref<IInstanceData>& instance,
                                       const std::vector<std::string>& files) {
  // A missing factory raises here, before a progress window is created.
  Ref<IPlaylist> playlist = FactoryOf(instance)->CreateTemporaryPlaylist();
  // InsertFilesEx takes its names as an IStrings, so the vector is copied into an adapter in the
  // same order.
  Ref<TStringsAdapter> names = TStringsAdapter::Create();
  for (const std::string& f : files)
    names->Add(f);
  Ref<TProgressFormWrapper> progress = Make<TProgressFormWrapper>();
  progress->SetTitle(Tr("Importing files..."));
  playlist->InsertFilesEx(0, Ref<IStrings>(names.get()), Ref<IProgressIndicator>(progress.get()));
  return playlist;
}

}  // namespace kes::gui

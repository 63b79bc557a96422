/*
 * Takes a playlist through the whole mixdown: filter the items, choose a profile, choose a file,
 * render. Each question can end the run quietly, and all of them come before the render window is
 * made, so a refusal leaves no output begun. The render works on clones gathered in a temporary
 * playlist.
 */
#include "gui/mixdown/MixdownPlaylist.h"

#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "core/object/Exceptions.h"
#include "core/tools/ContainerTools.h"
#include "gui/base/FileFilters.h"
#include "gui/mixdown/MixdownForms.h"
#include "gui/runtime/Prompter.h"

namespace kes::gui {

void MixdownPlaylist(QWidget* owner, const Ref<IInstanceData>& instance, const Ref<IPlaylist>& playlist,
                     TTimeValue fadeDuration) {
  const std::vector<Ref<IPlaylistItem>> items = PlaylistItemsSnapshot(playlist);
  if (items.empty()) throw Exception(Tr("Cannot mixdown an empty playlist."));
  const Ref<IFactory> factory = instance->GetFactory();
  if (!factory) throw Exception("No factory attached to instance.");

  const Ref<IPlaylist> mixed = factory->CreatePlaylist();
  std::string omitted;
  for (const Ref<IPlaylistItem>& item : items) {
    if (item->IsCueable()) {
      // A clone is added, so the playlist passed in keeps its own items.
      mixed->Add(Ref<IInterface>(item->Clone().get()));
    } else {
      omitted += item->GetTitle() + "\n";
    }
  }
  if (!omitted.empty()) {
    const std::string question = Tr("The following items cannot be mixed down and will be omitted:") +
                                 "\n\n" + omitted + "\n" + Tr("Continue anyway?");
    if (!ShowConfirmation(question, false)) return;
  }
  // Reached with nothing left when no item was cueable and the user still chose to continue.
  if (mixed->GetCount() == 0) throw Exception(Tr("Cannot mixdown an empty playlist."));

  int profileIndex = -1;
  bool cueSheet = false;
  TPlaylistItemTypes itemTypes;
  MixdownProfile profile = BuiltinWavProfile();
  {
    // The block ends this window's life early, so its preferences are stored before the file
    // prompt opens.
    TMixdownSelectProfileForm select(owner, instance);
    if (select.exec() != QDialog::Accepted) return;
    profileIndex = select.GetSelectedProfile();
    cueSheet = select.GetCueSheet();
    itemTypes = select.GetCueSheetItemTypes();
    // Index 0 takes the first configured profile; -1, or any index outside the list, falls back to
    // the built-in format set above.
    if (profileIndex >= 0 && profileIndex < static_cast<int>(select.Profiles().size()))
      profile = select.Profiles()[static_cast<std::size_t>(profileIndex)];
    else
      profileIndex = -1;
  }

  FileRequest request;
  request.title = Tr("Mixdown");
  request.filters = ParseFilterText(MixdownSaveFilter(profile, profileIndex < 0));
  request.defaultExtension = profile.extension;
  const std::optional<FileAnswer> answer = Prompter().SaveFile(request);
  if (!answer || answer->files.empty() || answer->files.front().empty()) return;
  const std::string fileName = answer->files.front();
  const std::string commandLine =
      profileIndex < 0 ? std::string() : EncoderCommandLine(profile.commandLine, fileName);

  Ref<IPlaylistItem> item;
  // A single item is rendered directly, so fadeDuration applies only when several are joined in a
  // container.
  if (mixed->GetCount() == 1) {
    item = mixed->GetItem(0);
  } else {
    item = factory->CreateContainerPlaylistItem();
    item->SetTitle(Tr("Mixdown"));
    item->SetFadeDuration(fadeDuration);
    As<IContainerPlaylistItem>(item)->GetPlaylist()->Append(Ref<IBaseList>(mixed.get()));
  }

  TMixdownForm form(owner, instance, item, fileName, commandLine, cueSheet, itemTypes);
  try {
    // Start() runs before exec(), so a failed start raises without the window being run.
    form.Start();
  } catch (const EAbort&) {
    throw;  // the choice of format was cancelled: silent
  } catch (const std::exception& e) {
    throw Exception(std::string(e.what()) + "\n" + TrFormat("%s is incomplete.", {fileName}));
  }
  form.exec();
}

}  // namespace kes::gui

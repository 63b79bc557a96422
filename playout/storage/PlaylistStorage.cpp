/*
 * Loads and saves playlists as XML and states which file extensions each storage takes. Both
 * importers have the factory create a new playlist, parse the file, and let the playlist fill
 * itself from one XML element: the document element of a kxp file, or the first matching node of a
 * desktop. The exporter goes the other way, through a document that the factory creates. A missing
 * factory or a desktop without a playlist ends the call with an EMessage.
 */
#include "playout/storage/PlaylistStorage.h"

#include <algorithm>

#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "core/object/Exceptions.h"
#include "core/persistence/PersistentList.h"
#include "core/tools/StringList.h"
#include "core/tools/StringsAdapter.h"
#include "core/tools/XmlTools.h"

namespace kes {

namespace {

// Tests the instance before asking it, so a null instance and one without a factory end in the
// same EMessage, and callers can use the result without a check.
Ref<IFactory> RequireFactory(const Ref<IInstanceData>& instance) {
  Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr;
  if (!factory) throw EMessage("No factory attached to instance.");
  return factory;
}

}  // namespace

// With the caption "Kestrova desktop" left untranslated and the extension "kxd", the line added is
// "Kestrova desktop (*.kxd)=*.kxd".
void AddFileFilter(const Ref<IStrings>& filters, std::string_view caption, std::string_view extension) {
  const std::string wildcard = "*." + std::string(extension);
  filters->Add(Tr(caption) + " (" + wildcard + ")=" + wildcard);
}

namespace {

Ref<IStrings> KXPFileFilters() {
  Ref<IStrings> filters = TStringsAdapter::Create();
  AddFileFilter(filters, TrNoop("Kestrova single playlist"), "kxp");
  return filters;
}

}  // namespace

// The storages below do not override this: *this is then the concrete descriptor, and the adapter
// reaches its overrides through virtual calls.
Ref<IFactoryClass> TBaseFileStorage::Class::GetFactoryClass() const {
  return Make<TBaseFileStorageAdapter>(*this);
}

Ref<IStrings> TBaseFileStorage::Class::GetFileFilters() const {
  return TStringsAdapter::Create();
}

// "kxp" matches "KXP", but ".kxp" does not, since the point is compared like any other character.
// An empty list accepts nothing.
bool StorageExtensionIs(const std::string& extension, std::initializer_list<std::string_view> accepted) {
  return std::any_of(accepted.begin(), accepted.end(),
                     [&](std::string_view name) { return SameTextAscii(extension, name); });
}

Ref<IPlaylist> TKXPPlaylistImporter::LoadPlaylist(const std::string& fileName, const Ref<IDatabase>&,
                                                  const Ref<IProgressIndicator>&) {
  // Comes before parsing, so a missing factory is reported without reading the file.
  Ref<IPlaylist> playlist = RequireFactory(Instance())->CreatePlaylist();
  Ref<IXMLDocument> document = LoadXMLDocument(fileName, SystemLogXMLWarnings(Instance()));
  playlist->LoadFromXML(document->DocumentElement());
  return playlist;
}

bool TKXPPlaylistImporter::Class::SupportsExtension(const std::string& extension) const {
  return StorageExtensionIs(extension, {"KXP"});
}

Ref<IStrings> TKXPPlaylistImporter::Class::GetFileFilters() const {
  return KXPFileFilters();
}

void TKXPPlaylistExporter::SavePlaylist(const Ref<IPlaylist>& playlist, const std::string& fileName,
                                        const Ref<IProgressIndicator>&) {
  Ref<IXMLDocument> document = RequireFactory(Instance())->CreateXMLDocument();
  // The playlist builds its element with the document it will belong to; only then does that
  // element become the root.
  document->SetDocumentElement(playlist->SaveAsXML(document));
  SaveXMLDocumentToFile(document, fileName, ofIndent);
}

bool TKXPPlaylistExporter::Class::SupportsExtension(const std::string& extension) const {
  return StorageExtensionIs(extension, {"KXP"});
}

Ref<IStrings> TKXPPlaylistExporter::Class::GetFileFilters() const {
  return KXPFileFilters();
}

Ref<IPlaylist> TKXDPlaylistImporter::LoadPlaylist(const std::string& fileName, const Ref<IDatabase>&,
                                                  const Ref<IProgressIndicator>&) {
  Ref<IPlaylist> playlist = RequireFactory(Instance())->CreatePlaylist();
  Ref<IXMLDocument> document = LoadXMLDocument(fileName, SystemLogXMLWarnings(Instance()));
  // One element per playback control in index order; only the first control's playlist is taken.
  const std::vector<XMLNode> playlists =
      document->DocumentElement().SelectNodes("/Kestrova/PlaybackControl/Playlist");
  // Needed before front(), which is undefined on an empty vector.
  if (playlists.empty()) throw EMessage("Cannot find playlist in desktop file.");
  playlist->LoadFromXML(playlists.front());
  return playlist;
}

bool TKXDPlaylistImporter::Class::SupportsExtension(const std::string& extension) const {
  return StorageExtensionIs(extension, {"KXD", "KXT"});
}

Ref<IStrings> TKXDPlaylistImporter::Class::GetFileFilters() const {
  Ref<IStrings> filters = TStringsAdapter::Create();
  AddFileFilter(filters, TrNoop("Kestrova desktop"), "kxd");
  AddFileFilter(filters, TrNoop("Kestrova desktop template"), "kxt");
  return filters;
}

}  // namespace kes

#pragma once

#include <QMimeData>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "core/interfaces/IInstanceData.h"
#include "core/interfaces/IPlaylist.h"
#include "core/persistence/PersistentList.h"

/// Clipboard and drag data of lists: the list's XML under its own MIME name, the same text as
/// plain text, and the files of file items as a URI list (full paths, UTF-8 URLs). GUI thread
/// only, except where a function says otherwise.
namespace kes::gui {

/// The playlist MIME name ("application/x-kestrova-playlist+xml").
QString PlaylistMimeType();

/// The data of one copy of a list, made before it goes on the clipboard or into a drag, so that
/// a failure to serialise leaves the clipboard and the list alone. Any thread.
struct ListClipData {
  QString mimeType;   // GuiRuntime::ListMimeType of the list's element name
  QByteArray xml;     // the list's XML, UTF-8, indented
  QStringList files;  // full local paths of the file items (playlists only)
};

/// Serialises `list` (its XML; for a playlist also its file items' names). Raises what the
/// list's writer raises. Any thread: the list guards itself.
ListClipData SerialiseList(const Ref<IPersistentList>& list);
/// A QMimeData holding `data`: the MIME name, "text/plain" and, with files, "text/uri-list".
QMimeData* MakeListMimeData(const ListClipData& data);

/// Drag data made when the target asks for it (QMimeData::retrieveData), not when the drag
/// starts: the producer serialises the dragged selection. A producer that raises gives no data
/// (the target sees the format empty). GUI thread.
class TListMimeData final : public QMimeData {
  Q_OBJECT
 public:
  using Producer = std::function<ListClipData()>;
  TListMimeData(QString mimeType, bool withFiles, Producer producer);
  QStringList formats() const override;
  bool hasFormat(const QString& mimeType) const override;

 protected:
  QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

 private:
  const ListClipData& Data() const;

  QString mimeType_;
  bool withFiles_;
  Producer producer_;
  mutable std::optional<ListClipData> data_;
};

/// Puts `list` on the clipboard; false (and the clipboard unchanged) when it cannot be serialised.
bool CopyListToClipboard(const Ref<IPersistentList>& list);
/// The playlist's XML under the playlist MIME name and as plain text, and its file items as a
/// URI list when it has any.
void CopyPlaylistToClipboard(const Ref<IPlaylist>& playlist);

/// The XML payload of `mimeType` in `data`, exactly as it was put there (no terminating zero,
/// no slack), parsed; EXMLError with the parser's text and place when it does not parse.
Ref<IXMLDocument> ReadXMLFromMime(const QMimeData& data, const QString& mimeType);
/// The local files of the data's URI list, in order (empty when it has none).
std::vector<std::string> MimeFiles(const QMimeData& data);
/// Whether the clipboard holds `mimeType` / a URI list of local files.
bool ClipboardHasFormat(const QString& mimeType);
bool ClipboardHasFiles();

}  // namespace kes::gui

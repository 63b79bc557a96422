/*
 * Builds MIME data from lists and reads such data back. SerialiseList takes a snapshot of a list,
 * which MakeListMimeData copies into a QMimeData at once, while TListMimeData holds a producer and
 * calls it on the first request for content. In the other direction ReadXMLFromMime parses the
 * bytes of one format and MimeFiles picks out the local paths. The two clipboard queries look at
 * formats and URLs and parse no XML.
 */
#include "gui/tools/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QUrl>

#include "core/interfaces/IFactory.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/tools/XmlTools.h"
#include "gui/runtime/GuiRuntime.h"

namespace kes::gui {

namespace {
const QString kText = QStringLiteral("text/plain");
const QString kUriList = QStringLiteral("text/uri-list");

QList<QUrl> Urls(const QStringList& files) {
  QList<QUrl> urls;
  for (const QString& f : files)
    urls << QUrl::fromLocalFile(f);
  return urls;
}
}  // namespace

QString PlaylistMimeType() {
  return GuiRuntime::ListMimeType("Playlist");
}

ListClipData SerialiseList(const Ref<IPersistentList>& list) {
  ListClipData data;
  data.mimeType = GuiRuntime::ListMimeType(list->GetXMLNodeName());
  data.xml = QByteArray::fromStdString(list->GetXMLUTF8(ofIndent));
  if (Ref<IPlaylist> playlist = Query<IPlaylist>(list)) {
    // Count and items are fetched between BeginRead and EndRead; the file names are read
    // afterwards, through the references held in `items`.
    playlist->BeginRead();
    std::vector<Ref<IPlaylistItem>> items;
    try {
      for (std::int32_t i = 0; i < playlist->GetCount(); ++i)
        items.push_back(playlist->GetItem(i));
    } catch (...) {
      // BeginRead needs its EndRead also when GetItem throws, or the read section would stay open.
      playlist->EndRead();
      throw;
    }
    playlist->EndRead();
    for (const auto& item : items)
      if (Ref<IFilePlaylistItem> file = Query<IFilePlaylistItem>(item)) {
        const std::string name = file->GetFilename();
        // An empty name would turn into an empty URL in the URI list.
        if (!name.empty()) data.files << QString::fromStdString(name);
      }
  }
  return data;
}

QMimeData* MakeListMimeData(const ListClipData& data) {
  auto* mime = new QMimeData;
  mime->setData(data.mimeType, data.xml);
  mime->setData(kText, data.xml);
  if (!data.files.isEmpty()) mime->setUrls(Urls(data.files));
  return mime;
}

TListMimeData::TListMimeData(QString mimeType, bool withFiles, Producer producer)
    : mimeType_(std::move(mimeType)), withFiles_(withFiles), producer_(std::move(producer)) {}

QStringList TListMimeData::formats() const {
  QStringList list{mimeType_, kText};
  // Answered from the flag alone, so asking for the formats does not run the producer.
  if (withFiles_) list << kUriList;
  return list;
}

bool TListMimeData::hasFormat(const QString& mimeType) const {
  return formats().contains(mimeType);
}

const ListClipData& TListMimeData::Data() const {
  if (!data_) {
    try {
      data_ = producer_();
    } catch (...) {
      // The empty result is cached like a good one, so a producer that failed is not called again
      // for the next format.
      data_ = ListClipData{mimeType_, {}, {}};
    }
  }
  return *data_;
}

QVariant TListMimeData::retrieveData(const QString& mimeType, QMetaType type) const {
  if (mimeType == mimeType_ || mimeType == kText) {
    if (type.id() == QMetaType::QString) return QString::fromUtf8(Data().xml);
    return Data().xml;
  }
  if (mimeType == kUriList && withFiles_) {
    QList<QVariant> urls;
    for (const QUrl& url : Urls(Data().files))
      urls << url;
    // As bytes the list is one encoded URL per line, each ended by CR LF; for other types it goes
    // out as a list of variants.
    if (type.id() == QMetaType::QByteArray) {
      QByteArray text;
      for (const QUrl& url : Urls(Data().files))
        text += url.toEncoded() + "\r\n";
      return text;
    }
    return urls;
  }
  return {};
}

bool CopyListToClipboard(const Ref<IPersistentList>& list) {
  ListClipData data;
  try {
    data = SerialiseList(list);
  } catch (...) {
    return false;
  }
  // The clipboard takes ownership of the new object.
  QGuiApplication::clipboard()->setMimeData(MakeListMimeData(data));
  return true;
}

void CopyPlaylistToClipboard(const Ref<IPlaylist>& playlist) {
  if (playlist) CopyListToClipboard(Ref<IPersistentList>(playlist.get()));
}

Ref<IXMLDocument> ReadXMLFromMime(const QMimeData& data, const QString& mimeType) {
  const QByteArray bytes = data.data(mimeType);
  return LoadXMLDocumentFromString(bytes.toStdString());
}

std::vector<std::string> MimeFiles(const QMimeData& data) {
  std::vector<std::string> files;
  if (!data.hasUrls()) return files;
  for (const QUrl& url : data.urls())
    if (url.isLocalFile()) files.push_back(url.toLocalFile().toStdString());
  return files;
}

bool ClipboardHasFormat(const QString& mimeType) {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  return data && data->hasFormat(mimeType);
}

bool ClipboardHasFiles() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  // A URI list with only web addresses answers false.
  return data && !MimeFiles(*data).empty();
}

}  // namespace kes::gui

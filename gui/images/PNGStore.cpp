/*
 * Loads images by name and keeps them for the life of the store. The constructor fixes the folder
 * order and reads the alias table, which Load needs to build its candidates. GetImage and
 * GetScaledImage search the shared entries first and append what they load, so an entry's height
 * is part of its identity only for scaled requests.
 */
#include "gui/images/PNGStore.h"

#include <QFile>
#include <QImageReader>
#include <QPixmap>
#include <cmath>

// Stands outside the namespace because Q_INIT_RESOURCE declares a function that must be found at
// global scope.
inline void KesInitImageResources() {
  Q_INIT_RESOURCE(images);
}

namespace kes::gui {

namespace {
QImage Read(const QString& path) {
  QImageReader reader(path);
  reader.setAutoTransform(false);
  QImage image = reader.read();
  return image;  // a null image when the file is missing or unreadable
}
QString BuiltinPath(const std::string& name) {
  return QStringLiteral(":/kestrova/images/") + QString::fromStdString(name) + QStringLiteral(".png");
}
}  // namespace

TPNGStore::TPNGStore(const std::filesystem::path& programFolder, const std::filesystem::path& rootFolder) {
  KesInitImageResources();
  folders_.push_back(programFolder / "images");
  if (!rootFolder.empty()) {
    std::filesystem::path root = rootFolder / "images";
    // When both folders are the same path, it is searched once.
    if (root != folders_.front()) folders_.push_back(std::move(root));
  }
  QFile table(QStringLiteral(":/kestrova/images/pngaliases"));
  if (table.open(QIODevice::ReadOnly)) aliases_.Parse(table.readAll().toStdString());
}

QImage TPNGStore::Load(const std::string& name) {
  for (const ImageSource& source : ImageCandidates(folders_, name, aliases_.Find(name))) {
    QString path;
    if (source.kind == ImageSource::Kind::File) {
      // With an error code the check reports failure as false instead of throwing, and the next
      // candidate is tried.
      std::error_code ec;
      if (!std::filesystem::is_regular_file(source.file, ec)) continue;
      path = QString::fromStdString(source.file.string());
    } else {
      path = BuiltinPath(source.builtin);
      if (!QFile::exists(path)) continue;
    }
    ++loads_;
    // The first existing source wins even when it cannot be read: an unreadable replacement
    // gives an empty image, as a missing one would not silently show the built-in picture.
    return Read(path);
  }
  return {};
}

const QImage& TPNGStore::GetImage(const std::string& name) {
  for (const Entry& e : entries_)
    if (e.name == name) return e.image;
  // A null image is stored too, so a missing name is not searched for again by this method.
  entries_.push_back({name, Load(name)});
  return entries_.back().image;
}

const QImage& TPNGStore::GetScaledImage(const std::string& name, int height) {
  for (const Entry& e : entries_)
    if (e.name == name && e.image.height() == height) return e.image;
  QImage image = Load(name);
  if (image.isNull()) return empty_;
  // An image already at the wanted height is kept as read. Otherwise the width follows: 64 x 32 at
  // height 16 gives 64 * 16 / 32 = 32.
  if (image.height() != height && height > 0) {
    const int width =
        static_cast<int>(std::lround(static_cast<double>(image.width()) * height / image.height()));
    // A very narrow image can round to width 0, which ScalePngImage answers with a null image;
    // hence at least 1.
    image = ScalePngImage(image, std::max(width, 1), height);
  }
  entries_.push_back({name, std::move(image)});
  return entries_.back().image;
}

std::vector<QIcon> TPNGStore::CreateIconList(int size, const std::vector<std::string>& names,
                                             const std::vector<QIcon>& base) {
  std::vector<QIcon> icons = base;
  for (const std::string& name : names) {
    const QImage& image = GetImage(name);
    QImage square =
        image.isNull() ? QImage() : image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // A missing image still adds an empty icon, so the icon of names[i] stays at base.size() + i.
    icons.emplace_back(QPixmap::fromImage(square));
  }
  return icons;
}

QImage ScalePngImage(const QImage& image, int width, int height) {
  if (image.isNull() || width <= 0 || height <= 0) return {};
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  return argb.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace kes::gui

#pragma once

#include <QIcon>
#include <QImage>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "gui/images/ImageLookup.h"

namespace kes::gui {

/// The process's images by name: a PNG file in `<program folder>/images`, then in
/// `<root folder>/images` (so an installation replaces any icon), then through the alias table,
/// then the built-in image. Each name is read once, and once per height for scaled requests.
/// GUI thread only; the returned images belong to the store and live as long as it.
class TPNGStore {
 public:
  TPNGStore(const std::filesystem::path& programFolder, const std::filesystem::path& rootFolder);

  /// The first stored image of `name`, whatever its height; loads it on first use. A missing or
  /// unreadable image gives an empty image.
  const QImage& GetImage(const std::string& name);
  /// The image of `name` at `height` pixels (width in proportion), scaled once and kept.
  const QImage& GetScaledImage(const std::string& name, int height);
  /// Square icons of `size` pixels, one per name (a copy of `base` first).
  std::vector<QIcon> CreateIconList(int size, const std::vector<std::string>& names,
                                    const std::vector<QIcon>& base = {});

  const ImageAliases& Aliases() const noexcept { return aliases_; }
  const std::vector<std::filesystem::path>& Folders() const noexcept { return folders_; }
  /// How many times an image was read from a file or the resources (for tests of the cache).
  int LoadCount() const noexcept { return loads_; }

  /// Loads `name` from the first candidate that reads; empty when none does.
  QImage Load(const std::string& name);

 private:
  struct Entry {
    std::string name;
    QImage image;
  };
  std::vector<std::filesystem::path> folders_;
  ImageAliases aliases_;
  std::deque<Entry> entries_;  // a deque keeps references to stored images valid
  QImage empty_;
  int loads_ = 0;
};

/// `image` resampled to `width` x `height`; any pixel format is converted to 32-bit ARGB first,
/// so paletted and grey images scale smoothly too.
QImage ScalePngImage(const QImage& image, int width, int height);

}  // namespace kes::gui

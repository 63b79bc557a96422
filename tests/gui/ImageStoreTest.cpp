/*
 * Checks how a TPNGStore turns a logical image name into a QImage: which source wins, what a
 * failed lookup returns, and how loaded pictures are cached and scaled. The fixture gives a test
 * two empty temporary folders, one as program folder and one as root folder. Tests that need files
 * write small one-colour PNGs into the "images" subfolders first and build the store afterwards,
 * so the colour or height of the result tells which source answered. With no files written, a
 * non-null image must come from the built-in set.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <vector>

#include "gui/images/PNGStore.h"
#include "gui/main/MainFormLogic.h"
#include "tests/support/TempFolder.h"

namespace kes::gui {
namespace {

namespace fs = std::filesystem;

void WritePng(const fs::path& file, QColor colour, int size, QImage::Format format = QImage::Format_ARGB32) {
  // QImage::save creates no folders, so nested names such as buttons/start.png need their parents
  // made first.
  fs::create_directories(file.parent_path());
  QImage image(size, size, format);
  if (format == QImage::Format_Indexed8) {
    // An indexed image stores palette positions, not colours: entry 0 is the wanted colour and
    // fill(0) points every pixel at it.
    image.setColorTable({colour.rgb(), qRgb(0, 0, 0)});
    image.fill(0);
  } else {
    image.fill(colour);
  }
  ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "PNG"));
}

class ImageStore : public ::testing::Test {
 protected:
  test::TempFolder program_{"kestrova-program"}, root_{"kestrova-root"};
  fs::path ProgramImages() { return program_.Path() / "images"; }
  fs::path RootImages() { return root_.Path() / "images"; }
};

TEST_F(ImageStore, EveryLogicalNameResolvesToABuiltInImage) {
  TPNGStore store(program_.Path(), root_.Path());
  ASSERT_EQ(store.Aliases().Size(), 58u);
  for (const std::string& name : store.Aliases().Names()) {
    EXPECT_FALSE(store.GetImage(name).isNull()) << name;
  }
  for (const char* other : {"other__audimark", "other__empty", "other__fadeout", "other__about",
                            "other__config", "other__splash", "other__kestrova_logo16",
                            "other__kestrova_logo22", "other__kestrovadb_logo16", "other__kestrovadb_logo22"})
    EXPECT_FALSE(store.GetImage(other).isNull()) << other;
  EXPECT_EQ(store.GetImage("other__kestrova_logo22").height(), 22);
}

TEST_F(ImageStore, EveryToolbarImageOfTheMainWindowIsBuiltInAtBothSizesAndNoTwoAreAlike) {
  TPNGStore store(program_.Path(), root_.Path());
  for (const bool small : {true, false}) {
    const int size = small ? 16 : 22;
    std::vector<QImage> images;
    for (int i = 0; i < kToolbarImageCount; ++i) {
      const std::string name = ToolbarImageName(i, small);
      const QImage& image = store.GetScaledImage(name, size);
      ASSERT_FALSE(image.isNull()) << name;
      // The height is compared exactly because toolbar pictures are looked up by size: 16 for the
      // small set, 22 for the large one.
      EXPECT_EQ(image.height(), size) << name;
      // A picture, not an empty square: some pixels are opaque and some are not.
      int opaque = 0;
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
          opaque += image.pixelColor(x, y).alpha() > 200 ? 1 : 0;
      EXPECT_GT(opaque, size) << name;
      EXPECT_LT(opaque, image.width() * image.height()) << name;
      // QImage compares as different when the formats differ, so both sides are brought to ARGB32;
      // otherwise two equal pictures could pass as distinct. The list starts empty for each size,
      // so a picture is compared within its own size.
      for (std::size_t j = 0; j < images.size(); ++j)
        EXPECT_NE(image.convertToFormat(QImage::Format_ARGB32), images[j])
            << name << " looks like image " << j;
      images.push_back(image.convertToFormat(QImage::Format_ARGB32));
    }
  }
  // The index one past the last button gives an empty name instead of reading beyond the table.
  EXPECT_EQ(ToolbarImageName(kToolbarImageCount, false), "");
}

TEST_F(ImageStore, LookupOrderProgramFolderRootFolderAliasThenBuiltIn) {
  struct Case {
    const char* name;
    std::vector<std::pair<fs::path, QColor>> files;  // relative to "P" (program) or "R" (root) images
    QColor expected;                                 // invalid: the built-in image
  };
  const QColor red(255, 0, 0), green(0, 255, 0), blue(0, 0, 255);
  const std::vector<Case> cases = {
      {"name in both folders: program wins",
       {{"P/button_start.png", red}, {"R/button_start.png", green}},
       red},
      {"name only in the root folder", {{"R/button_start.png", green}}, green},
      {"the alias's file, folders made of its __", {{"R/buttons/start.png", blue}}, blue},
      {"name beats alias", {{"R/buttons/start.png", blue}, {"R/button_start.png", green}}, green},
      {"nothing: built-in", {}, QColor()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Files of the previous case would otherwise still win the lookup.
    fs::remove_all(ProgramImages());
    fs::remove_all(RootImages());
    for (const auto& [rel, colour] : c.files) {
      const std::string s = rel.string();
      // The first letter picks the folder and substr(2) drops the "P/" or "R/":
      // "R/buttons/start.png" becomes buttons/start.png below the root images.
      WritePng((s[0] == 'P' ? ProgramImages() : RootImages()) / s.substr(2), colour, 8);
    }
    // A store keeps what it has loaded, so a new one is needed for each case to see the changed
    // files.
    TPNGStore store(program_.Path(), root_.Path());
    const QImage& image = store.GetImage("button_start");
    ASSERT_FALSE(image.isNull());
    if (c.expected.isValid()) {
      EXPECT_EQ(image.pixelColor(3, 3), c.expected);
    } else {
      EXPECT_EQ(image.height(), 24);  // the built-in pictures are 24 pixels high
    }
  }
}

TEST_F(ImageStore, NamesThatLeaveTheFolderAndUnreadableFilesGiveEmptyImages) {
  fs::create_directories(RootImages());
  std::ofstream(RootImages() / "broken.png") << "not a png";
  // This readable picture lies one level above images, exactly where "..__secret" would lead once
  // "__" becomes a folder separator. An empty result therefore means the name was refused, not
  // that no file was found.
  WritePng(root_.Path() / "secret.png", QColor(1, 2, 3), 4);
  TPNGStore store(program_.Path(), root_.Path());
  EXPECT_TRUE(store.GetImage("broken").isNull());
  EXPECT_TRUE(ImageFileName(RootImages(), "..__secret").empty());
  EXPECT_TRUE(store.GetImage("..__secret").isNull());
  EXPECT_TRUE(store.GetImage("no_such_image").isNull());
}

TEST_F(ImageStore, EachNameLoadsOncePerHeight) {
  TPNGStore store(program_.Path(), root_.Path());
  // The 16 pixel version has to be requested first, because the lookup without a height further
  // down expects that entry. The references stay in use after later loads, so stored images must
  // not move in memory.
  const QImage& a = store.GetScaledImage("icon_linked", 16);
  const QImage& b = store.GetScaledImage("icon_linked", 24);
  EXPECT_EQ(a.height(), 16);
  EXPECT_EQ(b.height(), 24);
  const int loads = store.LoadCount();
  EXPECT_EQ(loads, 2);
  EXPECT_EQ(&store.GetScaledImage("icon_linked", 16), &a);
  EXPECT_EQ(&store.GetScaledImage("icon_linked", 24), &b);
  EXPECT_EQ(&store.GetImage("icon_linked"), &a);  // the first stored entry
  EXPECT_EQ(store.LoadCount(), loads);
}

TEST_F(ImageStore, PalettedImagesScaleSmoothly) {
  WritePng(RootImages() / "paletted.png", QColor(200, 40, 40), 10, QImage::Format_Indexed8);
  TPNGStore store(program_.Path(), root_.Path());
  const QImage& scaled = store.GetScaledImage("paletted", 20);
  ASSERT_EQ(scaled.height(), 20);
  EXPECT_EQ(scaled.width(), 20);
  EXPECT_EQ(scaled.format(), QImage::Format_ARGB32);
  EXPECT_EQ(scaled.pixelColor(10, 10), QColor(200, 40, 40));
  // A two-colour grey ramp scaled up gets in-between values (smooth, not a plain resize).
  QImage ramp(2, 1, QImage::Format_Grayscale8);
  ramp.setPixel(0, 0, 0);
  ramp.setPixelColor(0, 0, QColor(0, 0, 0));
  ramp.setPixelColor(1, 0, QColor(255, 255, 255));
  // A plain resize would map x = 4 of 8 to source pixel 4 * 2 / 8 = 1, pure white (255), and fail
  // the upper limit of 235.
  const QImage wide = ScalePngImage(ramp, 8, 1);
  const int middle = qGray(wide.pixel(4, 0));
  EXPECT_GT(middle, 20);
  EXPECT_LT(middle, 235);
}

}  // namespace
}  // namespace kes::gui

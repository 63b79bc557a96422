/*
 * Shows a small playlist in a real tree view and checks what its cells, sorting, search and option
 * bits do, then does the same for a view of alternative cue markers. The fixture fills the
 * playlist first and waits for the view to have its rows, so each test starts from three loaded
 * items. Cells are read through the view's own model, which makes a sort visible in them while the
 * playlist behind it is checked separately.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>

#include "core/types/TimeValue.h"
#include "gui/lists/AlternativeMarkerTreeView.h"
#include "gui/lists/TextPlaylistTreeView.h"
#include "playout/model/CueData.h"
#include "playout/model/CueDataItem.h"
#include "tests/gui/GuiPlayoutSupport.h"

namespace kes::gui {
namespace {

using test::ProcessUntil;

class PlaylistViews : public ::testing::Test, protected test::PlayoutGuiFixture {
 protected:
  PlaylistViews() {
    // The three orders differ on purpose: by position 10, 9, 1, by title 1, 9, 10 and by duration
    // 10, 1, 9. A sort that did nothing or took the wrong column would therefore show.
    for (auto [title, artist, seconds] :
         {std::tuple{"Track 10", "Zed", 30.0}, std::tuple{"Track 9", "Abba", 240.0},
          std::tuple{"Track 1", "", 95.5}}) {
      Ref<IPlaylistItem> item = FileItem(std::string("/music/") + title + ".mp3", title);
      // The last item gets no artist at all, which leaves its Artist cell empty and its combined
      // title without a dash.
      if (*artist) item->GetArtists()->Add(artist);
      item->SetDuration(SecondsToTimeValue(seconds));
      playlist_->Add(Entry(item));
    }
    view_ = std::make_unique<TTextPlaylistTreeView>(nullptr, data_, playlist_);
    view_->resize(500, 200);
    view_->show();
    // The rows are waited for with the event loop running, so the tests need not care whether the
    // view loads them at once.
    ProcessUntil([&] { return view_->model()->rowCount() == 3; });
  }
  std::vector<std::string> Column(int column) {
    std::vector<std::string> texts;
    for (int r = 0; r < view_->model()->rowCount(); ++r)
      texts.push_back(view_->model()->index(r, column).data().toString().toStdString());
    return texts;
  }

  // Declared before the view, so that the view is destroyed first and the playlist outlives it.
  Ref<IPlaylist> playlist_ = NewPlaylist();
  std::unique_ptr<TTextPlaylistTreeView> view_;
};

TEST_F(PlaylistViews, ColumnsShowIndexTimeTitleArtistAndDuration) {
  std::vector<std::string> headers;
  for (int c = 0; c < view_->model()->columnCount(); ++c)
    headers.push_back(view_->model()->headerData(c, Qt::Horizontal).toString().toStdString());
  EXPECT_EQ(headers, (std::vector<std::string>{"#", "Time", "Title", "Artist", "Duration"}));
  EXPECT_EQ(Column(0), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(Column(1), (std::vector<std::string>{"", "", ""}));  // no time provider
  EXPECT_EQ(Column(3), (std::vector<std::string>{"Zed", "Abba", ""}));
  EXPECT_EQ(Column(4)[1], TimeValueToShortStr(SecondsToTimeValue(240.0)));

  // A time is a fraction of a day: 0.5 is noon and 1/24 more is 13:00. For "Track 1" the callback
  // leaves the time untouched, and the cell must then stay empty.
  view_->SetOnGetItemTime([](const Ref<IPlaylistItem>& item, TDateTime& time) {
    if (item->GetTitle() != "Track 1")
      time = TDateTime{0.5 + (item->GetTitle() == "Track 9" ? 1.0 / 24 : 0.0)};
  });
  view_->viewport()->update();
  EXPECT_EQ(Column(1), (std::vector<std::string>{"12:00:00", "13:00:00", ""}));

  // 0x17 has bits 0, 1, 2 and 4 set; bit 3 is the artist. With that column hidden the title cell
  // takes the artist over, so the name is not lost.
  view_->SetVisibleColumns(0x17);  // every column but "Artist"
  EXPECT_TRUE(view_->isColumnHidden(3));
  EXPECT_EQ(Column(2), (std::vector<std::string>{"Track 10 - Zed", "Track 9 - Abba", "Track 1"}));
}

TEST_F(PlaylistViews, SortingByTitleIsNaturalAndByDurationNumeric) {
  // Emitting the header's signal stands for a click. The first click on a column sorts upwards and
  // the second on the same one downwards; the "#" column brings back the playlist's order.
  view_->header()->sectionClicked(2);
  EXPECT_EQ(Column(2), (std::vector<std::string>{"Track 1", "Track 9", "Track 10"}));
  view_->header()->sectionClicked(2);
  EXPECT_EQ(Column(2), (std::vector<std::string>{"Track 10", "Track 9", "Track 1"}));
  view_->header()->sectionClicked(4);
  EXPECT_EQ(Column(2), (std::vector<std::string>{"Track 10", "Track 1", "Track 9"}));
  view_->header()->sectionClicked(0);
  EXPECT_EQ(Column(0), (std::vector<std::string>{"1", "2", "3"}));
  // Sorting is the view's: the playlist keeps its order.
  EXPECT_EQ(Titles(playlist_), (std::vector<std::string>{"Track 10", "Track 9", "Track 1"}));
}

TEST_F(PlaylistViews, TypingSearchesTheTitlesFromAnyColumn) {
  // The current cell is in the Duration column, where the typed text would match nothing. The
  // search has to move to the titles, and it ignores case.
  view_->setCurrentIndex(view_->model()->index(0, 4));
  view_->keyboardSearch(QStringLiteral("track 9"));
  EXPECT_EQ(view_->currentIndex().row(), 1);
  EXPECT_EQ(view_->currentIndex().data().toString(), QStringLiteral("Track 9"));
}

TEST_F(PlaylistViews, OptionBitsSwitchDraggingDropsGlyphsAndProperties) {
  EXPECT_EQ(view_->Options(), 7);
  EXPECT_TRUE(view_->dragEnabled());
  EXPECT_TRUE(view_->acceptDrops());
  view_->SetOptions(TTextPlaylistTreeView::kSortGlyphs);
  EXPECT_FALSE(view_->dragEnabled());
  EXPECT_FALSE(view_->acceptDrops());

  std::vector<std::pair<std::string, bool>> shown;
  // The dialog hook is static and so shared by all views. It captures the local list by reference
  // and must be cleared before this test ends, or a later call would write to a dead object.
  TTextPlaylistTreeView::SetPropertiesDialog(
      [&](const Ref<IPlaylistItem>& item, bool readOnly) { shown.emplace_back(item->GetTitle(), readOnly); });
  view_->setCurrentIndex(view_->model()->index(1, 0));
  // A row is current here, so the action is disabled because of the missing option bit and not for
  // want of an item.
  view_->UpdateActionStates();
  EXPECT_FALSE(view_->PropertiesAction()->isEnabled());
  view_->SetOptions(7 | TTextPlaylistTreeView::kProperties);
  EXPECT_TRUE(view_->PropertiesAction()->isEnabled());
  view_->PropertiesAction()->trigger();
  // Read-only does not disable the action; it is passed on to the dialog as its second argument.
  view_->SetReadOnly(true);
  view_->PropertiesAction()->trigger();
  TTextPlaylistTreeView::SetPropertiesDialog(nullptr);
  EXPECT_EQ(shown, (std::vector<std::pair<std::string, bool>>{{"Track 9", false}, {"Track 9", true}}));
}

TEST_F(PlaylistViews, AMarkerViewShowsTheAlternativesOfItsTypeByTime) {
  Ref<TCueData> cues = Make<TCueData>(data_);
  const auto add = [&](auto marker) { cues->Add(Ref<IInterface>(static_cast<ICueDataItem*>(marker.get()))); };
  add(Make<TAlternativeMarkerCueDataItem>(data_, SecondsToTimeValue(12.5), ptCueIn));
  add(Make<TAlternativeMarkerCueDataItem>(data_, SecondsToTimeValue(70.25), ptOutro));
  // A plain marker with the right position type, yet it must not be listed: the view takes only
  // alternative markers. The one added last has the earlier time and has to come first.
  add(Make<TMarkerCueDataItem>(data_, SecondsToTimeValue(1.0), ptCueIn));
  add(Make<TAlternativeMarkerCueDataItem>(data_, SecondsToTimeValue(3.0), ptCueIn));
  TAlternativeMarkerTreeView markers(nullptr, data_);
  markers.SetList(Ref<IBaseList>(cues.get()));
  markers.show();
  const auto rows = [&] {
    std::vector<std::string> texts;
    for (int r = 0; r < markers.model()->rowCount(); ++r)
      texts.push_back(markers.model()->index(r, 0).data().toString().toStdString());
    return texts;
  };
  EXPECT_EQ(rows(), (std::vector<std::string>{"0:00:03.00", "0:00:12.50"}));
  markers.SetCuePositionType(ptOutro);
  EXPECT_EQ(rows(), (std::vector<std::string>{"0:01:10.25"}));
  // 3723.456 s is 1 h, 2 min and 3.456 s. The hundredths are cut to 45; rounding would give 46.
  EXPECT_EQ(MarkerTimeText(SecondsToTimeValue(3723.456)), "1:02:03.45");
}

}  // namespace
}  // namespace kes::gui

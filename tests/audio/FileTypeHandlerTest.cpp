/*
 * Checks the file type handler base class through a fake playlist item and a factory wired into a
 * test instance. One group of tests drives the plain base class and the registered class objects,
 * which answer a score and create handlers. The others set import options on the factory, call the
 * tag services of a small subclass, and look at the returned text or at the amplification left on
 * the item. The options and the bound item are shared state, so they must be in place before a
 * service is called.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "audio/BaseFileTypeHandler.h"
#include "core/factory/Factory.h"
#include "core/tools/StringsAdapter.h"
#include "tests/support/FakePlaylistItem.h"
#include "tests/support/TestInstance.h"

namespace kes::test {
namespace {

/// A handler class that takes every item with score 2 and lets the test call the services.
class ServiceHandler final : public TBaseFileTypeHandler {
  KES_CLASS(ServiceHandler, TBaseFileTypeHandler)
 public:
  using TBaseFileTypeHandler::ApplyReplayGain;
  using TBaseFileTypeHandler::CleanTagText;
  using TBaseFileTypeHandler::TBaseFileTypeHandler;
};
struct ServiceHandler::Class : ClassOf<ServiceHandler, TBaseFileTypeHandler::Class> {
  // The item is ignored. A fixed score that differs from the base class's 0 lets the factory test
  // tell the two classes apart.
  std::int32_t SupportsItem(const Ref<IFilePlaylistItem>&) const override { return 2; }
};
KES_CLASS_FUNCS(ServiceHandler)

class FileTypeHandlerTest : public ::testing::Test {
 protected:
  // The members are already built when this body runs, so the address of factory_ is valid here.
  FileTypeHandlerTest() { instance_->SetFactory(&factory_); }
  // Runs before the members are destroyed, so the instance drops its pointer while factory_ still
  // exists. Members die in reverse order, and instance_ therefore outlives factory_.
  ~FileTypeHandlerTest() override { instance_->SetFactory(nullptr); }

  // ApplyReplayGain receives only the tags and puts its result on the bound item, so SetItem has
  // to come first. Tests then read the result from item_.
  Ref<ServiceHandler> BoundHandler() {
    auto handler = Make<ServiceHandler>(data_);
    handler->SetItem(Ref<IFilePlaylistItem>(item_.get()));
    return handler;
  }

  // The declaration order matters: data_ is taken from instance_, and both factory_ and item_ are
  // constructed from data_.
  Ref<TestInstance> instance_ = MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
  Ref<TFakePlaylistItem> item_ = Make<TFakePlaylistItem>(data_);
};

TEST_F(FileTypeHandlerTest, TheBaseOffersNothingAndRefusesEveryOperation) {
  auto handler = Make<TBaseFileTypeHandler>(data_);
  // With an item bound, the refusals below cannot be put down to a missing item.
  handler->SetItem(Ref<IFilePlaylistItem>(item_.get()));
  EXPECT_TRUE(handler->GetCapabilities().Empty());
  const std::vector<std::pair<const char*, std::function<void()>>> operations{
      {"ReadDuration: Not supported", [&] { handler->ReadDuration(); }},
      {"ReadTags: Not supported", [&] { handler->ReadTags(); }},
      {"WriteTags: Not supported", [&] { handler->WriteTags(); }},
      {"ReadNativeTags: Not supported", [&] { handler->ReadNativeTags(); }},
      {"GetTagData: Not supported", [&] { handler->GetTagData("TITLE"); }},
  };
  for (const auto& [text, operation] : operations) {
    try {
      operation();
      // Records a failure without leaving the loop, so the remaining operations are still tried.
      ADD_FAILURE() << text << ": no exception";
    } catch (const Exception& error) {
      EXPECT_EQ(error.Message(), text);
    }
  }
}

TEST_F(FileTypeHandlerTest, FactoryClassesAnswerTheirClassScore) {
  factory_.RegisterClass(IFileTypeHandler::IID, TBaseFileTypeHandler::ClassRef().GetFactoryClass(), 0);
  factory_.RegisterClass(IFileTypeHandler::IID, ServiceHandler::ClassRef().GetFactoryClass(), 0);
  std::vector<std::int32_t> scores;
  std::vector<std::string> ids;
  for (const Ref<IFactoryClass>& cls : factory_.GetClasses(IFileTypeHandler::IID)) {
    Ref<IFileTypeHandlerClass> handlerClass = Query<IFileTypeHandlerClass>(cls);
    // A fatal check, because the pointer is dereferenced right after it.
    ASSERT_TRUE(handlerClass);
    scores.push_back(handlerClass->SupportsItem(Ref<IFilePlaylistItem>(item_.get())));
    ids.push_back(handlerClass->GetClassID());
    EXPECT_TRUE(Query<IFileTypeHandler>(handlerClass->CreateInstance(data_)));
  }
  // Comparing whole vectors also checks that exactly two classes came back, in the order they were
  // registered.
  EXPECT_EQ(scores, (std::vector<std::int32_t>{0, 2}));
  EXPECT_EQ(ids, (std::vector<std::string>{"TBaseFileTypeHandler", "ServiceHandler"}));
}

struct GainCase {
  const char* name;
  TFileImportOptions options;
  std::vector<std::string> tags;
  float expected;  // kUnchanged: the amplification stays
  // GoogleTest finds this by argument-dependent lookup and shows the case name instead of the raw
  // bytes of the struct.
  friend void PrintTo(const GainCase& c, std::ostream* os) { *os << c.name; }
};
// Far from every gain the cases expect, so a skipped write cannot pass for a computed result.
constexpr float kUnchanged = 99.0f;
const TFileImportOptions kImport{fioImportReplayGain};

// TEST_P needs the parameter interface; a class of its own leaves the base fixture usable for the
// plain TEST_F tests.
class ReplayGainTest : public FileTypeHandlerTest, public ::testing::WithParamInterface<GainCase> {};

TEST_P(ReplayGainTest, SetsTheItemsAmplification) {
  const GainCase& c = GetParam();
  factory_.SetFileImportOptions(c.options);
  item_->SetAmplification(kUnchanged);
  Ref<IStrings> tags = TStringsAdapter::Create();
  for (const std::string& line : c.tags)
    tags->Add(line);
  BoundHandler()->ApplyReplayGain(tags);
  // The tolerance covers the rounding of expected values such as -1.584.
  EXPECT_NEAR(item_->GetAmplification(), c.expected, 0.005f);
}

// A peak p caps the gain at -20*log10(p): for 1.2 that is about -1.584 dB, so +3 dB is lowered to
// it while -3 dB already lies below and stays. A track peak also caps an album gain, and a peak of
// 0, which has no logarithm, sets no cap. Album mode does not fall back to the track gain. Case
// names become part of the test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Tags, ReplayGainTest,
    ::testing::Values(GainCase{"TrackGainWithUnit", kImport, {"REPLAYGAIN_TRACK_GAIN=-6.5 dB"}, -6.5f},
                      GainCase{"CommaAndPlus", kImport, {"replaygain_track_gain=+2,3 dB"}, 2.3f},
                      GainCase{"LaterLineWins",
                               kImport,
                               {"REPLAYGAIN_TRACK_GAIN=-1 dB", "REPLAYGAIN_TRACK_GAIN=-4 dB"},
                               -4.0f},
                      GainCase{"UnreadableIsAbsent", kImport, {"REPLAYGAIN_TRACK_GAIN=loud"}, kUnchanged},
                      GainCase{"NotImported", {}, {"REPLAYGAIN_TRACK_GAIN=-6.5 dB"}, kUnchanged},
                      GainCase{"AlbumWithoutAlbumGain",
                               {fioImportReplayGain, fioReplayGainAlbum},
                               {"REPLAYGAIN_TRACK_GAIN=-6.5 dB"},
                               kUnchanged},
                      GainCase{"AlbumGain",
                               {fioImportReplayGain, fioReplayGainAlbum},
                               {"REPLAYGAIN_TRACK_GAIN=-6.5 dB", "REPLAYGAIN_ALBUM_GAIN=-3.25 dB"},
                               -3.25f},
                      GainCase{"ClippingLimit",
                               {fioImportReplayGain, fioReplayGainPreventClipping},
                               {"REPLAYGAIN_TRACK_GAIN=+3 dB", "REPLAYGAIN_TRACK_PEAK=1.2"},
                               -1.584f},
                      GainCase{"BelowTheLimit",
                               {fioImportReplayGain, fioReplayGainPreventClipping},
                               {"REPLAYGAIN_TRACK_GAIN=-3 dB", "REPLAYGAIN_TRACK_PEAK=1.2"},
                               -3.0f},
                      GainCase{"PeakLimitsTheAlbumGain",
                               {fioImportReplayGain, fioReplayGainAlbum, fioReplayGainPreventClipping},
                               {"REPLAYGAIN_ALBUM_GAIN=+3 dB", "REPLAYGAIN_TRACK_PEAK=1.2"},
                               -1.584f},
                      GainCase{"ZeroPeakIsNoLimit",
                               {fioImportReplayGain, fioReplayGainPreventClipping},
                               {"REPLAYGAIN_TRACK_GAIN=+3 dB", "REPLAYGAIN_TRACK_PEAK=0"},
                               3.0f}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(FileTypeHandlerTest, CleanTagTextStripsOnlyWhenTheImportOptionSaysSo) {
  auto handler = BoundHandler();
  // The options change after the handler was created and bound, so this test also requires that
  // they are looked up on each call and not kept from SetItem.
  factory_.SetFileImportOptions({});
  EXPECT_EQ(handler->CleanTagText("  Title  "), "  Title  ");
  factory_.SetFileImportOptions({fioStripWhitespace});
  EXPECT_EQ(handler->CleanTagText("  Title  "), "Title ");
  EXPECT_EQ(handler->CleanTagText("Title"), "Title");
}

}  // namespace
}  // namespace kes::test

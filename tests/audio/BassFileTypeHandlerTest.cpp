/*
 * Checks how the file type handler opens real audio files, measures their length and copies their
 * tags into a playlist item. The helpers build the inputs: a RIFF writer puts together WAV files
 * byte by byte, while sox and lame encode one shared tone into the other formats. The fixture
 * links an offline audio engine, a client list, an instance and a factory, and its Import runs a
 * handler over a new item, with import options passed through the factory. A test then compares
 * the item's fields with the tags it wrote, so expected values follow from inputs visible beside
 * them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "audio/BassFileTypeHandler.h"
#include "core/factory/Factory.h"
#include "core/remote/ClientList.h"
#include "core/types/TimeValue.h"
#include "tests/audio/BassTestSupport.h"
#include "tests/platform/kaudio/FileFixtures.h"
#include "tests/support/FakePlaylistItem.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes::test {
namespace {

using Bytes = std::vector<char>;

// The division comes first, so the result is exact as long as kTimeValuePerSecond is a multiple of
// 1000.
TTimeValue Ms(std::int64_t ms) {
  return ms * (kTimeValuePerSecond / 1000);
}

// Appends the lowest byte first, as RIFF requires on any host: 16000 (0x3E80) becomes 80 3E 00 00.
void Put32(Bytes& d, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    d.push_back(static_cast<char>(v >> (8 * i)));
}
void Put16(Bytes& d, unsigned v) {
  d.push_back(static_cast<char>(v));
  d.push_back(static_cast<char>(v >> 8));
}
// `size` is a minimum: shorter text is filled up with zeros, longer text goes in uncut. With the
// default of 0 nothing is added, not even a terminator.
void PutText(Bytes& d, const std::string& s, std::size_t size = 0) {
  d.insert(d.end(), s.begin(), s.end());
  if (size > s.size()) d.insert(d.end(), size - s.size(), '\0');
}
// The size field leaves out the pad byte that brings an odd body to an even length. "Cold" with
// its terminator is 5 bytes: the field says 5, one zero follows, and the chunk takes 14 bytes.
void Chunk(Bytes& d, const std::string& id, const Bytes& body) {
  PutText(d, id);
  Put32(d, static_cast<std::uint32_t>(body.size()));
  d.insert(d.end(), body.begin(), body.end());
  if (body.size() & 1) d.push_back('\0');
}

/// What a WAV file written by the test carries besides its silence.
struct WavTags {
  std::vector<std::pair<std::string, std::string>> info;
  std::string bextDescription, bextOriginator;
  std::string display;
};

/// A mono 16-bit WAV of `seconds` at 8 kHz with an INFO list, a bext and a DISP chunk as given.
void WriteTaggedWav(const std::string& path, int seconds, const WavTags& tags) {
  // The form type belongs to the body because the RIFF size written at the end has to count it.
  Bytes body;
  PutText(body, "WAVE");
  Bytes fmt;
  // PCM, one channel, 8000 samples a second, 16000 bytes a second (8000 * 2), 2 bytes per frame,
  // 16 bits per sample. The data size below relies on the same 16000.
  Put16(fmt, 1);
  Put16(fmt, 1);
  Put32(fmt, 8000);
  Put32(fmt, 16000);
  Put16(fmt, 2);
  Put16(fmt, 16);
  Chunk(body, "fmt ", fmt);
  Chunk(body, "data", Bytes(static_cast<std::size_t>(seconds) * 16000, '\0'));
  if (!tags.info.empty()) {
    Bytes info;
    PutText(info, "INFO");
    for (const auto& [id, value] : tags.info) {
      Bytes text(value.begin(), value.end());
      // The terminator counts towards the chunk size, so an empty value still yields a chunk with
      // a one-byte body.
      text.push_back('\0');
      Chunk(info, id, text);
    }
    Chunk(body, "LIST", info);
  }
  if (!tags.bextDescription.empty() || !tags.bextOriginator.empty()) {
    Bytes bext;
    // bext fields sit at fixed offsets. Padding the description to 256 bytes puts the originator
    // at offset 256, and the resize to 602 zeroes the rest of the fixed part; a longer text would
    // shift what follows it.
    PutText(bext, tags.bextDescription, 256);
    PutText(bext, tags.bextOriginator, 32);
    bext.resize(602, '\0');
    Chunk(body, "bext", bext);
  }
  if (!tags.display.empty()) {
    Bytes disp;
    Put32(disp, 1);
    PutText(disp, tags.display);
    disp.push_back('\0');
    Chunk(body, "DISP", disp);
  }
  Bytes file;
  PutText(file, "RIFF");
  // Counts from "WAVE" onwards, without the eight bytes of the "RIFF" id and this field.
  Put32(file, static_cast<std::uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  // The temporary stream closes at the end of the statement, so the file is complete when a test
  // opens it.
  std::ofstream(path, std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size()));
}

// Keeps spaces and the like inside one command argument. Nothing is escaped, so the text must not
// contain a single quote itself.
std::string Quote(const std::string& text) {
  return "'" + text + "'";
}

/// An Ogg Vorbis file (by sox) of one second with the Vorbis comments given, in this order.
void WriteTaggedOgg(const std::string& wav, const std::string& path,
                    const std::vector<std::string>& comments) {
  std::string command = "sox " + Quote(wav);
  // The first option sets the comment, which replaces the one sox would write by default; the
  // later ones append, which keeps the given order and repeated names.
  for (std::size_t i = 0; i < comments.size(); ++i)
    command += (i == 0 ? " --comment " : " --add-comment ") + Quote(comments[i]);
  kaudio::test::AudioFixtures::run(command + " " + Quote(path));
}

// Copies the list into a vector so that one comparison covers its length, order and contents.
std::vector<std::string> Lines(const Ref<IStrings>& strings) {
  std::vector<std::string> out;
  for (int i = 0; i < strings->GetCount(); ++i)
    out.push_back(strings->GetItem(i));
  return out;
}

class BassFileTypeHandlerTest : public ::testing::Test {
 protected:
  // The client list and factory are attached before a test body runs, so handlers created from
  // data_ can reach the manager and the options. The 44100 frames of tone are the one second that
  // the duration tests expect.
  BassFileTypeHandlerTest() {
    clients_->AddStrong(Ref<IInterface>(static_cast<IBassManager*>(manager_.get())));
    instance_->SetClients(Ref<IClientList>(clients_.get()));
    instance_->SetFactory(&factory_);
    kaudio::test::AudioFixtures::writeTone(tone_, 44100);
  }
  // The dispatcher stops before its surroundings are detached. factory_ is declared last and so
  // destroyed first; clearing it here keeps instance_ from holding the address of a dead object.
  ~BassFileTypeHandlerTest() override {
    instance_->Dispatcher().Stop();
    instance_->SetClients(nullptr);
    instance_->SetFactory(nullptr);
  }

  /// A fresh item for `file`, read as a file import reads it: duration first, then native tags.
  Ref<TFakePlaylistItem> Import(const std::string& file, TFileImportOptions options = {}) {
    // Set on every call, so a default argument also clears the options an earlier Import left in
    // the shared factory.
    factory_.SetFileImportOptions(options);
    auto item = Make<TFakePlaylistItem>(data_);
    item->SetFilename(file);
    auto handler = Make<TBassFileTypeHandler>(data_);
    handler->SetItem(Ref<IFilePlaylistItem>(item.get()));
    handler->ReadDuration();
    handler->ReadNativeTags();
    return item;
  }

  // Encodes the shared tone under `name`. Two files in one test need different names, or the
  // second would replace the first.
  std::string Ogg(const std::string& name, const std::vector<std::string>& comments) {
    const std::string path = folder_.File(name);
    WriteTaggedOgg(tone_, path, comments);
    return path;
  }

  // Declaration order matters from here on: tone_ is initialised from folder_, manager_ from
  // engine_, data_ from instance_ and factory_ from data_.
  TempFolder folder_;
  std::string tone_ = folder_.File("tone.wav");
  kaudio::Engine engine_{std::make_unique<kaudio::OfflineBackend>(), kaudio::EngineOptions{}};
  Ref<TestBassManager> manager_ = Make<TestBassManager>(engine_);
  Ref<TClientList> clients_ = Make<TClientList>();
  Ref<TestInstance> instance_ = MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
};

TEST_F(BassFileTypeHandlerTest, EveryDecodedFormatGivesItsExactDurationAndCapabilities) {
  const std::string flac = folder_.File("tone.flac"), aiff = folder_.File("tone.aiff"),
                    mp3 = folder_.File("tone.mp3"), ogg = folder_.File("tone.ogg");
  kaudio::test::AudioFixtures::run("sox " + Quote(tone_) + " " + Quote(flac));
  kaudio::test::AudioFixtures::run("sox " + Quote(tone_) + " " + Quote(aiff));
  kaudio::test::AudioFixtures::run("sox " + Quote(tone_) + " " + Quote(ogg));
  // MP3 frames hold 1152 samples, so 44100 samples fill about 38.3 of them. Expecting exactly one
  // second means that the encoder's delay and padding must not count.
  kaudio::test::AudioFixtures::run("lame --quiet -b 128 " + Quote(tone_) + " " + Quote(mp3));
  const TFileTypeHandlerCapabilities all{fthcReadDuration, fthcReadNativeTags, fthcGetTagData};
  const struct {
    std::string file;
    TFileTypeHandlerCapabilities capabilities;
  } cases[] = {{tone_, all}, {flac, all}, {aiff, all}, {ogg, all}, {mp3, all}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto item = Make<TFakePlaylistItem>(data_);
    item->SetFilename(c.file);
    auto handler = Make<TBassFileTypeHandler>(data_);
    handler->SetItem(Ref<IFilePlaylistItem>(item.get()));
    EXPECT_EQ(handler->GetCapabilities(), c.capabilities);
    handler->ReadDuration();
    EXPECT_EQ(item->GetDuration(), kTimeValuePerSecond);
  }
  // The handlers went out of scope with their loop passes, so a count above zero would mean that
  // one of them kept its hold on the device.
  EXPECT_EQ(manager_->DeviceHolders(0), 0);
}

TEST_F(BassFileTypeHandlerTest, TheDurationIsWhatTheFileHoldsNotWhatItsHeaderPromises) {
  // A FLAC header that promises 100 s for one second of audio: decks, start times and back
  // timing would plan on sound that is not there.
  const std::string flac = folder_.File("promise.flac");
  kaudio::test::AudioFixtures::run("sox " + Quote(tone_) + " " + Quote(flac));
  auto bytes = kaudio::test::AudioFixtures::bytes(flac);
  // Claims 4,410,000 samples where the file holds 44,100. Trusting the header would give 100 s
  // instead of 1 s.
  kaudio::test::AudioFixtures::setFlacTotal(bytes, 100 * 44100);
  kaudio::test::AudioFixtures::write(flac, bytes);
  auto item = Import(flac);
  EXPECT_EQ(item->GetDuration(), kTimeValuePerSecond);
}

TEST_F(BassFileTypeHandlerTest, AFileTheLibraryCannotOpenOffersNothingAndKeepsTheItem) {
  const std::string text = folder_.File("notes.wav");
  std::ofstream(text) << "not audio at all";
  auto item = Make<TFakePlaylistItem>(data_);
  item->SetFilename(text);
  // A recognisable value that no reading of the file could produce: if it survives ReadDuration,
  // the failed open left the item alone.
  item->SetDuration(Ms(1234));
  auto handler = Make<TBassFileTypeHandler>(data_);
  // The handler holds the device from its construction, before it has an item.
  EXPECT_EQ(manager_->DeviceHolders(0), 1);
  handler->SetItem(Ref<IFilePlaylistItem>(item.get()));
  EXPECT_TRUE(handler->GetCapabilities().Empty());
  handler->ReadDuration();
  handler->ReadNativeTags();
  EXPECT_EQ(item->GetDuration(), Ms(1234));
  EXPECT_EQ(handler->GetTagData("TITLE"), "");
}

// The empty ALBUM yields no attribute and TrackNumber is renamed to Track, while names without a
// mapping, such as Mood, keep their spelling. Both ARTIST entries survive, in file order.
TEST_F(BassFileTypeHandlerTest, VorbisCommentsMapToTheItemInFileOrder) {
  const std::string file = Ogg(
      "tags.ogg", {"ARTIST=First artist", "TITLE=The title", "ARTIST=Second artist", "ALBUM=", "Genre=Jazz",
                   "TrackNumber=7", "DESCRIPTION=Notes", "Mood=calm", "ISRC=DEA123"});
  auto item = Import(file);
  EXPECT_EQ(item->GetTitle(), "The title");
  EXPECT_EQ(Lines(item->GetArtists()), (std::vector<std::string>{"First artist", "Second artist"}));
  EXPECT_EQ(
      Lines(item->GetAttributes()),
      (std::vector<std::string>{"Genre=Jazz", "Track=7", "DESCRIPTION=Notes", "Mood=calm", "ISRC=DEA123"}));
  EXPECT_EQ(item->GetComment(), "");

  auto withComment = Import(file, {fioImportComment});
  EXPECT_EQ(withComment->GetComment(), "Notes");
  // With the option set, the description moves to the comment instead of being copied, so the
  // attribute must be gone.
  EXPECT_EQ(withComment->GetAttributes()->IndexOfName("DESCRIPTION"), -1);
}

// A full date gives both Year and Date, a bare year gives Year alone, and text without a year
// stays a Date. Without the option the date passes through unchanged.
TEST_F(BassFileTypeHandlerTest, DateBecomesYearAndDateAsTheOptionSays) {
  const struct {
    std::string date;
    TFileImportOptions options;
    std::vector<std::string> attributes;
  } cases[] = {
      {"2009-05-01", {fioVorbisDateAsYear}, {"Year=2009", "Date=2009-05-01"}},
      {"2009", {fioVorbisDateAsYear}, {"Year=2009"}},
      {"May", {fioVorbisDateAsYear}, {"Date=May"}},
      {"2009-05-01", {}, {"Date=2009-05-01"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    auto item = Import(Ogg("date" + std::to_string(n++) + ".ogg", {"DATE=" + c.date}), c.options);
    EXPECT_EQ(Lines(item->GetAttributes()), c.attributes);
  }
}

TEST_F(BassFileTypeHandlerTest, TagDataIsFoundWithoutRegardToCase) {
  const std::string file = Ogg("data.ogg", {"Artist=Someone", "CATALOG=XY-1"});
  auto item = Make<TFakePlaylistItem>(data_);
  item->SetFilename(file);
  auto handler = Make<TBassFileTypeHandler>(data_);
  handler->SetItem(Ref<IFilePlaylistItem>(item.get()));
  // No ReadNativeTags call comes first: setting the item is enough for tag look-ups. An absent tag
  // gives an empty string.
  EXPECT_EQ(handler->GetTagData("catalog"), "XY-1");
  EXPECT_EQ(handler->GetTagData("ARTIST"), "Someone");
  EXPECT_EQ(handler->GetTagData("TITLE"), "");
}

TEST_F(BassFileTypeHandlerTest, ReplayGainIsReadAndANegativePeakIsIgnoredWithAWarning) {
  const TFileImportOptions options{fioImportReplayGain, fioReplayGainPreventClipping};
  auto limited =
      Import(Ogg("peak.ogg", {"REPLAYGAIN_TRACK_GAIN=+9.00 dB", "REPLAYGAIN_TRACK_PEAK=0.5"}), options);
  // A gain of +9 dB is a factor of about 2.82 and would lift the 0.5 peak to 1.41. Clipping
  // prevention caps the factor at 1 / 0.5 = 2, which is 6.02 dB.
  EXPECT_NEAR(limited->GetAmplification(), 20.0 * std::log10(2.0), 1e-3);
  EXPECT_EQ(instance_->Logger().Count(lcWarning), 0u);

  auto negative =
      Import(Ogg("negative.ogg", {"REPLAYGAIN_TRACK_GAIN=-4.5 dB", "REPLAYGAIN_TRACK_PEAK=-0.8"}), options);
  // The logarithm of a negative peak would be NaN, so the peak has to be dropped before the limit
  // is computed. The gain of -4.5 dB then applies as it stands.
  EXPECT_FALSE(std::isnan(negative->GetAmplification()));
  EXPECT_FLOAT_EQ(negative->GetAmplification(), -4.5f);
  // An ASSERT, because the next line calls back() on the entries and needs one to exist.
  ASSERT_EQ(instance_->Logger().Count(lcWarning), 1u);
  EXPECT_NE(instance_->Logger().Entries().back().text.find("-0.8"), std::string::npos);

  auto off = Import(Ogg("off.ogg", {"REPLAYGAIN_TRACK_GAIN=-4.5 dB"}), {});
  EXPECT_FLOAT_EQ(off->GetAmplification(), 0.0f);
}

TEST_F(BassFileTypeHandlerTest, BroadcastWaveFieldsSetTitleArtistsCommentAndEndType) {
  const std::string file = folder_.File("bwf.wav");
  WriteTaggedWav(
      file, 2,
      {{{"ICMT", "A comment"}, {"BEND", "Cold"}}, "The description", "The originator", "Display text"});
  auto item = Import(file);
  // The DISP text wins over the bext description as title. The originator becomes the artist here
  // because the file has no IART; in the second file IART wins over "Desk".
  EXPECT_EQ(item->GetTitle(), "Display text");
  EXPECT_EQ(Lines(item->GetArtists()), (std::vector<std::string>{"The originator"}));
  EXPECT_EQ(item->GetComment(), "A comment");
  EXPECT_EQ(item->GetEndType(), "Cold");
  EXPECT_EQ(item->GetDuration(), Ms(2000));

  const std::string described = folder_.File("described.wav");
  WriteTaggedWav(described, 1, {{{"IART", "Info artist"}}, "Only the description", "Desk", ""});
  auto second = Import(described);
  EXPECT_EQ(second->GetTitle(), "Only the description");
  EXPECT_EQ(Lines(second->GetArtists()), (std::vector<std::string>{"Info artist"}));
}

TEST_F(BassFileTypeHandlerTest, InfoValuesSetCuePoints) {
  const struct {
    std::vector<std::pair<std::string, std::string>> info;
    TCuePositionType type;
    TTimeValue position;
  } cases[] = {
      {{{"IMED", "5000"}, {"BFAD", "-1"}}, ptStartNext, Ms(175000)},
      {{{"IMED", "5000"}, {"BFAD", "2"}}, ptFadeOut, Ms(175000)},
      {{{"IMED", "5000"}}, ptFadeOut, Ms(175000)},
      {{{"ISRF", "1500"}}, ptRamp1, Ms(1500)},
      {{{"ISRF", "soon"}}, ptRamp1, 0},
      {{{"HKST", "30000"}}, ptHookIn, Ms(30000)},
      {{{"HKEN", "42000"}}, ptHookFade, Ms(42000)},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    const std::string file = folder_.File("cue" + std::to_string(n++) + ".wav");
    WriteTaggedWav(file, 180, {c.info, "", "", ""});
    auto item = Make<TFakePlaylistItem>(data_);
    // Starts the cue at -1 ms, which no case expects, so a cue that the handler leaves untouched
    // fails, even where 0 is expected.
    item->SetCuePosition(c.type, Ms(-1));
    item->SetFilename(file);
    auto handler = Make<TBassFileTypeHandler>(data_);
    handler->SetItem(Ref<IFilePlaylistItem>(item.get()));
    handler->ReadDuration();
    handler->ReadNativeTags();
    EXPECT_EQ(item->GetCuePosition(c.type), c.position);
  }
}

TEST_F(BassFileTypeHandlerTest, InfoFieldsBecomeAttributesOnlyWithTagImport) {
  const std::string file = folder_.File("attributes.wav");
  WriteTaggedWav(file, 1,
                 {{{"IYER", "1999"}, {"IALB", "An album"}, {"ICOP", ""}, {"BKEY", "Am"}}, "", "", ""});
  EXPECT_EQ(Import(file)->GetAttributes()->GetCount(), 0);
  // Album precedes Year although IYER is written first: these attributes come in the handler's
  // order, not the file's. The empty ICOP is dropped.
  EXPECT_EQ(Lines(Import(file, {fioImportTags})->GetAttributes()),
            (std::vector<std::string>{"Album=An album", "Year=1999", "Key=Am"}));
}

TEST_F(BassFileTypeHandlerTest, TheClassClaimsEveryItemWithTheLowestScore) {
  // The item gets no filename, so the score of 1 cannot depend on an extension or on the contents.
  auto item = Make<TFakePlaylistItem>(data_);
  Ref<IFactoryClass> cls = TBassFileTypeHandler::ClassRef().GetFactoryClass();
  Ref<IFileTypeHandlerClass> handlerClass = Query<IFileTypeHandlerClass>(cls);
  ASSERT_TRUE(handlerClass);
  EXPECT_EQ(handlerClass->SupportsItem(Ref<IFilePlaylistItem>(item.get())), 1);
  EXPECT_EQ(handlerClass->GetClassID(), "TBassFileTypeHandler");
}

}  // namespace
}  // namespace kes::test

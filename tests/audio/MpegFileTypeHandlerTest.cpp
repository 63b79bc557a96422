/*
 * Exercises the MP3 and MP2 file type handlers against real files. Each test builds audio with
 * command-line encoders, puts tags into it through TagLib or raw bytes, has an item's handler read
 * or write them, and compares the item or the file with known values. The fixture wires one
 * instance, factory, client list and file types module, and most tests reach a handler through the
 * item, so the factory's choice is tested along the way. Import options live on the factory and
 * must be set before native tags are read. DigAS files are assembled byte by byte, with offsets
 * that depend on the length of the audio.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/unknownframe.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "audio/BassFileTypeHandler.h"
#include "audio/BassHelpers.h"
#include "audio/filetypes/AudioFileTypesModule.h"
#include "audio/filetypes/MP3FileTypeHandler.h"
#include "core/factory/Factory.h"
#include "core/remote/ClientList.h"
#include "core/tools/FileTools.h"
#include "core/types/TimeValue.h"
#include "playout/items/FilePlaylistItem.h"
#include "playout/model/CueDataItem.h"
#include "tests/audio/BassTestSupport.h"
#include "tests/platform/kaudio/FileFixtures.h"
#include "tests/support/FakePlaylistItem.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes::test {
namespace {

namespace fs = std::filesystem;
using Fixtures = kaudio::test::AudioFixtures;

// Shell quoting for the encoder command lines. It holds for paths without a single quote, since
// such a character would end the quoted part early.
std::string Quote(const std::string& text) {
  return "'" + text + "'";
}

// Without the explicit UTF8 argument TagLib takes a std::string as Latin-1, and "é" (C3 A9) would
// become two characters.
TagLib::String U8(const std::string& text) {
  return TagLib::String(text, TagLib::String::UTF8);
}

/// Changes the ID3v2 tag of `file` through TagLib (the tag written as ID3v2.3 or 2.4).
void EditTag(const std::string& file, const std::function<void(TagLib::ID3v2::Tag&)>& edit, int version = 3) {
  // The false skips reading the audio properties, which no edit needs. The file stays open until
  // the function returns, so callers may reopen or copy it straight afterwards.
  TagLib::MPEG::File mpeg(file.c_str(), false);
  // A failed assertion here leaves just this helper, not the calling test, which goes on with an
  // unedited file and fails at its own checks.
  ASSERT_TRUE(mpeg.isValid());
  // Passing true creates an empty ID3v2 tag when the file has none, so the reference handed to the
  // callback can be used on a fresh encode.
  edit(*mpeg.ID3v2Tag(true));
  // StripNone keeps an ID3v1 tag that is already there, and DoNotDuplicate stops TagLib from
  // copying values between the two tag kinds. Tests that mix both kinds rely on each holding just
  // what they put in.
  ASSERT_TRUE(mpeg.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone,
                        version == 4 ? TagLib::ID3v2::v4 : TagLib::ID3v2::v3, TagLib::File::DoNotDuplicate));
}

// Adds one text frame holding all the fields as separate values, not one frame per value. The
// artist and composer cases use this to see a multi-value frame split up again.
void AddText(TagLib::ID3v2::Tag& tag, const char* id, const std::vector<std::string>& fields) {
  auto* frame = new TagLib::ID3v2::TextIdentificationFrame(TagLib::ByteVector(id), TagLib::String::UTF8);
  TagLib::StringList list;
  for (const std::string& field : fields)
    list.append(U8(field));
  frame->setText(list);
  // The tag takes ownership of the frame and deletes it, which is why the helpers allocate with
  // new and never free.
  tag.addFrame(frame);
}

// Adds a TXXX frame, the kind that carries the stored item. Calling it twice with one description
// gives two frames, since nothing here looks for an existing one.
void AddUserText(TagLib::ID3v2::Tag& tag, const std::string& description, const std::string& value) {
  auto* frame = new TagLib::ID3v2::UserTextIdentificationFrame(TagLib::String::UTF8);
  frame->setDescription(U8(description));
  frame->setText(U8(value));
  tag.addFrame(frame);
}

// An empty description marks the plain comment. A described comment is a separate frame, and the
// tests expect the two to be told apart.
void AddComment(TagLib::ID3v2::Tag& tag, const std::string& description, const std::string& text) {
  auto* frame = new TagLib::ID3v2::CommentsFrame(TagLib::String::UTF8);
  frame->setDescription(U8(description));
  frame->setText(U8(text));
  tag.addFrame(frame);
}

void AddPicture(TagLib::ID3v2::Tag& tag, const std::string& mime, const std::string& data) {
  auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
  // The picture type is fixed to front cover, so pictures added with this helper differ in MIME
  // type and data alone.
  frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
  frame->setMimeType(mime);
  // The length is passed explicitly because picture data may contain zero bytes.
  frame->setPicture(TagLib::ByteVector(data.data(), static_cast<unsigned int>(data.size())));
  tag.addFrame(frame);
}

/// Descriptions of the TXXX frames of `file`, in tag order.
std::vector<std::string> UserTextDescriptions(const std::string& file) {
  TagLib::MPEG::File mpeg(file.c_str(), false);
  std::vector<std::string> out;
  // A file without an ID3v2 tag gives an empty list, so that an expectation on it fails with a
  // readable difference.
  if (!mpeg.hasID3v2Tag()) return out;
  for (TagLib::ID3v2::Frame* frame : mpeg.ID3v2Tag()->frameList("TXXX"))
    out.push_back(
        dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame)->description().to8Bit(true));
  return out;
}

/// Appends an ID3v1 tag with these raw bytes (each field cut or padded with zeros).
void AppendId3v1(const std::string& file, const std::string& title, const std::string& artist,
                 const std::string& comment, unsigned char genre) {
  // The fields below add up to the fixed ID3v1 size: 3 + 30 + 30 + 30 + 4 + 30 + 1 = 128 bytes.
  // Readers look for "TAG" exactly 128 bytes before the end of the file, so a field of another
  // size would hide the whole tag.
  std::string block = "TAG";
  auto field = [&](const std::string& text, std::size_t size) {
    std::string f = text.substr(0, size);
    f.resize(size, '\0');
    block += f;
  };
  field(title, 30);
  field(artist, 30);
  field("", 30);
  field("", 4);
  field(comment, 30);
  // The genre is an index into the ID3v1 list; the tests pass 17 and expect "Rock".
  block += static_cast<char>(genre);
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // anything reads it. Append mode keeps the audio and puts the tag last.
  std::ofstream(file, std::ios::binary | std::ios::app)
      .write(block.data(), static_cast<std::streamsize>(block.size()));
}

// The specific classes are asked before the general one, so a handler that also is a
// TBassFileTypeHandler still gets its specific name. Keep the general cast last.
std::string Kind(const Ref<IFileTypeHandler>& handler) {
  if (dynamic_cast<TMP2FileTypeHandler*>(handler.get())) return "TMP2FileTypeHandler";
  if (dynamic_cast<TMP3FileTypeHandler*>(handler.get())) return "TMP3FileTypeHandler";
  if (dynamic_cast<TBassFileTypeHandler*>(handler.get())) return "TBassFileTypeHandler";
  return "other";
}

// Copies the list into a vector, so that a mismatch prints whole lists and both order and
// duplicates are compared.
std::vector<std::string> Lines(const Ref<IStrings>& strings) {
  std::vector<std::string> out;
  for (int i = 0; i < strings->GetCount(); ++i)
    out.push_back(strings->GetItem(i));
  return out;
}

// Low byte first, whatever the machine's own byte order: 0x1234 is written as 34 12. Bits above
// the sixteenth are dropped.
void Put16(std::string& d, unsigned v) {
  d.push_back(static_cast<char>(v));
  d.push_back(static_cast<char>(v >> 8));
}
// The same order for four bytes: 0x01020304 is written as 04 03 02 01.
void Put32(std::string& d, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    d.push_back(static_cast<char>(v >> (8 * i)));
}

// One marker record. The position counts MPEG frames, not time, so its meaning in seconds depends
// on the audio: frame 50 at 24 ms a frame is 1.2 s. In the tests types 1 to 3 become ramps and
// type 4 the outro.
struct DigasMarker {
  std::uint32_t frames;
  std::uint16_t type;
};

/// A DigAS file: the 84-byte header, the MPEG audio, the information block and the marker
/// section after it; `claimed` markers announced (the records written are `markers`).
std::string DigasFile(const std::string& audio, const std::vector<DigasMarker>& markers,
                      std::size_t claimed) {
  // The header has to come to 84 bytes: 8 for the magic, 28 zeros, 16 for the version, 2, 4 for
  // the offset of the information block and 26 zeros.
  std::string d = "MusiFile";
  d.append(28, '\0');
  // This text starts at offset 36, which puts its digit "1" at offset 47. The case with another
  // version changes exactly that byte.
  std::string version = "Digas Ver  1.00";
  version.resize(16, '\0');
  d += version;
  Put16(d, 1);
  // The audio follows the header directly, so the information block starts at 84 plus its size.
  // With 1000 bytes of audio that is 1084.
  const auto info = static_cast<std::uint32_t>(84 + audio.size());
  Put32(d, info);
  d.append(26, '\0');
  d += audio;
  Put16(d, 0);
  d.append(56, '\0');
  // The second offset points just behind itself: 2 + 56 + 4 + 4 = 66 bytes into the information
  // block, where the marker section begins. Adding a field before that point means changing the 66
  // as well.
  Put32(d, info + 66);
  d.append(4, '\0');
  Put16(d, 2);  // N1 values
  Put16(d, 7);
  Put16(d, 8);
  d.append(520, '\0');
  Put16(d, 0);
  Put32(d, 0);
  Put16(d, 0);
  // The announced count is written apart from the real number of records, so a test can claim 40
  // and supply 2.
  Put16(d, static_cast<unsigned>(claimed));
  for (const DigasMarker& m : markers) {
    // Each record takes 4 + 2 + 2 + 36 = 44 bytes. The size matters from the second record on,
    // because a reader steps from one to the next by it.
    Put32(d, m.frames);
    Put16(d, 0);
    Put16(d, m.type);
    d.append(36, '\0');
  }
  return d;
}

// A fresh fixture is built for each test, so files, import options and log counts never carry over
// from one test to another. The members are declared in the order they depend on each other: paths
// need the folder, the manager needs the engine, and the factory and module need the instance.
class MpegFileTypeHandlerTest : public ::testing::Test {
 protected:
  MpegFileTypeHandlerTest() {
    clients_->AddStrong(Ref<IInterface>(static_cast<IBassManager*>(manager_.get())));
    instance_->SetClients(Ref<IClientList>(clients_.get()));
    // The instance gets a plain pointer to a member of this fixture, which the destructor has to
    // take back.
    instance_->SetFactory(&factory_);
    factory_.RegisterClass(IPlaylistItem::IID, TFilePlaylistItem::ClassRef(), 0);
    factory_.RegisterClass(ICueDataItem::IID, TMarkerCueDataItem::ClassRef(), 0);
    // The general handler is registered by hand. The MP2 and MP3 handlers are not, so the tests
    // that expect them depend on the module being initialized after the factory is in place.
    factory_.RegisterClass(IFileTypeHandler::IID, TBassFileTypeHandler::ClassRef().GetFactoryClass(), 0);
    module_->Initialize();
    Fixtures::writeTone(tone_, 44100);
    // One second of tone at 44100 samples, encoded once per test. The other MP3 files start as
    // copies of this one unless a test needs another length, so they hold identical audio and no
    // item frame.
    Fixtures::run("lame --quiet -b 128 " + Quote(tone_) + " " + Quote(plainMp3_));
  }
  ~MpegFileTypeHandlerTest() override {
    // The dispatcher stops first, while clients and factory are still there for work in progress.
    // The two are detached afterwards, before the members themselves are destroyed.
    instance_->Dispatcher().Stop();
    instance_->SetClients(nullptr);
    instance_->SetFactory(nullptr);
  }

  /// A copy of the plain MP3 under `name`.
  std::string Mp3(const std::string& name) {
    // Overwriting lets a loop reuse one name for all its cases: each starts from the untagged
    // file, without the tags of the case before.
    const std::string path = folder_.File(name);
    fs::copy_file(plainMp3_, path, fs::copy_options::overwrite_existing);
    return path;
  }

  // Sets the file name and reads nothing itself, so an item can be made for a file that does not
  // exist.
  Ref<TFilePlaylistItem> Item(const std::string& file) {
    Ref<TFilePlaylistItem> item = Make<TFilePlaylistItem>(data_);
    item->SetFilename(file);
    return item;
  }

  /// The handler the item's file gets (through the factory's scores).
  Ref<IFileTypeHandler> Handler(const Ref<IFilePlaylistItem>& item) { return item->GetFileTypeHandler(); }

  void NativeTags(const Ref<IFilePlaylistItem>& item, TFileImportOptions options) {
    // The options go to the factory and stay there until set again. The read that follows depends
    // on them, so the order of these two lines matters.
    factory_.SetFileImportOptions(options);
    Handler(item)->ReadNativeTags();
  }

  TempFolder folder_;
  std::string tone_ = folder_.File("tone.wav");
  std::string plainMp3_ = folder_.File("plain.mp3");
  kaudio::Engine engine_{std::make_unique<kaudio::OfflineBackend>(), kaudio::EngineOptions{}};
  Ref<TestBassManager> manager_ = Make<TestBassManager>(engine_);
  Ref<TClientList> clients_ = Make<TClientList>();
  Ref<TestInstance> instance_ = MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
  Ref<TAudioFileTypesModule> module_ = Make<TAudioFileTypesModule>(data_);
};

TEST_F(MpegFileTypeHandlerTest, TheHandlersClaimTheirFilesAboveTheGenericOne) {
  // Nothing is written to these paths, so the choice can rest on the name alone. The table covers
  // upper and lower case, and the numeric extensions show that .02 is claimed while .04 falls to
  // the general handler.
  const struct {
    std::string name;
    std::string handler;
  } cases[] = {{"a.mp3", "TMP3FileTypeHandler"},  {"b.MP3", "TMP3FileTypeHandler"},
               {"c.mp2", "TMP2FileTypeHandler"},  {"d.MUS", "TMP2FileTypeHandler"},
               {"e.mpg", "TMP2FileTypeHandler"},  {"f.02", "TMP2FileTypeHandler"},
               {"g.ogg", "TBassFileTypeHandler"}, {"h.04", "TBassFileTypeHandler"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<IFileTypeHandler> handler = Handler(Ref<IFilePlaylistItem>(Item(folder_.File(c.name)).get()));
    EXPECT_EQ(Kind(handler), c.handler);
  }
  // An MP3 on the network is not read through its tags.
  Ref<TFilePlaylistItem> remote = Item("http://example.invalid/a.mp3");
  // A score of 0 means the class does not claim the item, even though the name ends in .mp3.
  EXPECT_EQ(TMP3FileTypeHandler::ClassRef().SupportsItem(Ref<IFilePlaylistItem>(remote.get())), 0);
  const std::string mp3 = Mp3("caps.mp3");
  auto item = Item(mp3);
  EXPECT_EQ(Handler(Ref<IFilePlaylistItem>(item.get()))->GetCapabilities(),
            (TFileTypeHandlerCapabilities{fthcReadDuration, fthcReadTags, fthcWriteTags, fthcReadNativeTags,
                                          fthcGetTagData}));
  Handler(Ref<IFilePlaylistItem>(item.get()))->ReadDuration();
  // The encoder pads the audio to whole frames, so the file is slightly longer than a second;
  // truncation brings it back to exactly 1.
  EXPECT_EQ(item->GetDuration(), SecondsToTimeValue(1));

  // Whole seconds, truncated: from bytes and bit rate at a constant rate, from the Xing frame
  // count at a variable one (where the bytes and the first frame's rate would say otherwise).
  const std::string longer = folder_.File("longer.wav");
  // 44100 * 5 / 2 is 110250 samples, or 2.5 seconds. The expected 2 therefore tells truncation
  // from rounding up.
  Fixtures::writeTone(longer, 44100 * 5 / 2);
  for (const std::string options : {"-b 128", "-V 2", "-V 9"}) {
    SCOPED_TRACE(options);
    const std::string mp3File = folder_.File("longer.mp3");
    Fixtures::run("lame --quiet " + options + " " + Quote(longer) + " " + Quote(mp3File));
    auto timed = Item(mp3File);
    Handler(Ref<IFilePlaylistItem>(timed.get()))->ReadDuration();
    EXPECT_EQ(timed->GetDuration(), SecondsToTimeValue(2));
  }
}

TEST_F(MpegFileTypeHandlerTest, TheItemTravelsInTheFileAndOnlyItsOwnFrameIsReplaced) {
  const std::string mp3 = Mp3("item.mp3");
  // Two things that writing must leave alone: an album frame, and a TXXX frame whose description
  // differs from the handler's own in case only.
  EditTag(mp3, [](TagLib::ID3v2::Tag& tag) {
    AddText(tag, "TALB", {"Kept album"});
    AddUserText(tag, "KESTROVA", "<PlaylistItem Class=\"File\"><Title>Upper</Title></PlaylistItem>");
  });
  AppendId3v1(mp3, "v1 title", "v1 artist", "", 17);
  Ref<TFilePlaylistItem> stored = Item(mp3);
  Updating(*stored, [&] {
    // The euro sign has no place in Latin-1, so this title survives only if the frame is written
    // in a Unicode encoding.
    stored->SetTitle("Caf\xC3\xA9 \xE2\x82\xAC");
    stored->GetArtists()->Add("First");
    stored->GetArtists()->Add("Second");
    stored->SetComment("A comment");
    stored->SetCuePosition(ptCueIn, SecondsToTimeValue(0.25));
    stored->SetCuePosition(ptFadeOut, SecondsToTimeValue(0.75));
    stored->GetAttributes()->Add("Mood=calm");
    stored->SetColor(0x123456);
    stored->SetColored(true);
    stored->SetDatabase("KestrovaDB:one");
    stored->SetDatabaseID("42");
    stored->SetPersistentDatabaseID("42");
  });
  Handler(Ref<IFilePlaylistItem>(stored.get()))->WriteTags();
  Handler(Ref<IFilePlaylistItem>(stored.get()))->WriteTags();
  // Two writes leave one frame of ours; the upper-case one is someone else's and stays.
  EXPECT_EQ(UserTextDescriptions(mp3), (std::vector<std::string>{"KESTROVA", "Kestrova"}));
  {
    // The braces around this check close the file before it is copied below.
    TagLib::MPEG::File check(mp3.c_str(), false);
    ASSERT_TRUE(check.hasID3v1Tag());
    EXPECT_EQ(check.ID3v1Tag()->title().to8Bit(true), "v1 title");
    // The tag was created as ID3v2.3 and must come back as such; the last part of the test does
    // the same for 2.4.
    EXPECT_EQ(check.ID3v2Tag()->header()->majorVersion(), 3u);
    EXPECT_EQ(check.ID3v2Tag()->frameList("TALB").front()->toString().to8Bit(true), "Kept album");
    EXPECT_EQ(check.ID3v2Tag()->frameList("TIT2").front()->toString().to8Bit(true),
              "Caf\xC3\xA9 \xE2\x82\xAC");
  }

  // A fresh item of another database reads the stored item, with its own file name and link.
  const std::string moved = folder_.File("moved.mp3");
  fs::copy_file(mp3, moved);
  Ref<TFilePlaylistItem> fresh = Item(moved);
  // Different database values from those of the stored item, so that a read which took over the
  // link would show.
  fresh->SetDatabase("KestrovaDB:two");
  fresh->SetDatabaseID("7");
  fresh->SetPersistentDatabaseID("7");
  ASSERT_TRUE(Handler(Ref<IFilePlaylistItem>(fresh.get()))->ReadTags());
  EXPECT_EQ(fresh->GetFilename(), moved);
  EXPECT_EQ(fresh->GetDatabase(), "KestrovaDB:two");
  EXPECT_EQ(fresh->GetDatabaseID(), "7");
  // The file name and database link are left out because they must differ. Everything else, such
  // as title, artists, cue points, attributes and colour, is compared in one go as XML.
  EXPECT_EQ(fresh->GetFilteredXML({pidFilename, pidDatabaseLink}),
            stored->GetFilteredXML({pidFilename, pidDatabaseLink}));

  // Written in ID3v2.4, a tag stays ID3v2.4.
  const std::string v4 = Mp3("v4.mp3");
  EditTag(
      v4, [](TagLib::ID3v2::Tag& tag) { AddText(tag, "TALB", {"Four"}); }, 4);
  Handler(Ref<IFilePlaylistItem>(Item(v4).get()))->WriteTags();
  EXPECT_EQ(TagLib::MPEG::File(v4.c_str(), false).ID3v2Tag()->header()->majorVersion(), 4u);
}

TEST_F(MpegFileTypeHandlerTest, ItemFramesAreReadInOrderWithoutTheirDeclaration) {
  const struct {
    std::string name;
    std::vector<std::pair<std::string, std::string>> frames;
    bool found;
    std::string title;
  } cases[] = {
      // Left in, the declaration would make the parser read the UTF-8 text as Latin-1.
      {"declaration",
       {{"Kestrova",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><PlaylistItem "
         "Class=\"File\"><Title>Caf\xC3\xA9</Title>"
         "</PlaylistItem>"}},
       true,
       "Caf\xC3\xA9"},
      {"any case, later over earlier",
       {{"kestrova", "<PlaylistItem Class=\"File\"><Title>One</Title></PlaylistItem>"},
        {"KESTROVA", "<PlaylistItem Class=\"File\"><Title>Two</Title></PlaylistItem>"}},
       true,
       "Two"},
      {"other descriptions",
       {{"Kestrova2", "<PlaylistItem Class=\"File\"><Title>No</Title></PlaylistItem>"}},
       false,
       "Start"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string mp3 = Mp3("frames.mp3");
    // The frames are added in table order, which the second case needs: "Two" has to come after
    // "One" in the tag to win.
    EditTag(mp3, [&](TagLib::ID3v2::Tag& tag) {
      for (const auto& [description, value] : c.frames)
        AddUserText(tag, description, value);
    });
    Ref<TFilePlaylistItem> item = Item(mp3);
    // A title set beforehand shows whether the read touched the item: with no matching frame
    // ReadTags returns false and "Start" stays.
    item->SetTitle("Start");
    EXPECT_EQ(Handler(Ref<IFilePlaylistItem>(item.get()))->ReadTags(), c.found);
    EXPECT_EQ(item->GetTitle(), c.title);
    EXPECT_EQ(item->GetFilename(), mp3);
  }
}

TEST_F(MpegFileTypeHandlerTest, BadItemFramesAndFilesRaiseAndTheImportKeepsTheItem) {
  const std::string mp3 = Mp3("bad.mp3");
  EditTag(mp3, [](TagLib::ID3v2::Tag& tag) {
    // The text breaks off inside the title, after a complete file name element. A reader that
    // applied values while parsing would already have changed the file name when the error comes.
    AddUserText(tag, "Kestrova", "<PlaylistItem Class=\"File\"><Filename>/etc/passwd</Filename><Title>T");
  });
  Ref<TFilePlaylistItem> item = Item(mp3);
  item->SetDatabase("KestrovaDB:one");
  item->SetDatabaseID("42");
  item->SetPersistentDatabaseID("42");
  try {
    Handler(Ref<IFilePlaylistItem>(item.get()))->ReadTags();
    // Reached only if ReadTags did not raise. The catch is written out because the error text is
    // checked too, which EXPECT_THROW does not do.
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("XML Error"), std::string::npos) << e.what();
  }
  EXPECT_EQ(item->GetFilename(), mp3);
  EXPECT_EQ(item->GetDatabaseID(), "42");

  // An item frame that names another file and another database record changes neither.
  const std::string pointing = Mp3("pointing.mp3");
  EditTag(pointing, [](TagLib::ID3v2::Tag& tag) {
    AddUserText(tag, "Kestrova",
                "<PlaylistItem Class=\"File\"><Filename>/etc/passwd</Filename><Title>T</Title>"
                "<Database>KestrovaDB:other</Database><DatabaseID>99</DatabaseID></PlaylistItem>");
  });
  Ref<TFilePlaylistItem> target = Item(pointing);
  ASSERT_TRUE(Handler(Ref<IFilePlaylistItem>(target.get()))->ReadTags());
  EXPECT_EQ(target->GetFilename(), pointing);
  // This item never had a database, so the values stay empty; 99 and "KestrovaDB:other" from the
  // frame must not arrive. The title does, which shows that the frame was read.
  EXPECT_EQ(target->GetDatabase(), "");
  EXPECT_EQ(target->GetDatabaseID(), "");
  EXPECT_EQ(target->GetTitle(), "T");

  Ref<TFilePlaylistItem> missing = Item(folder_.File("missing.mp3"));
  EXPECT_ANY_THROW(Handler(Ref<IFilePlaylistItem>(missing.get()))->ReadTags());
  // The import keeps the item as far as it got: its name gives the title.
  Ref<IFilePlaylistItem> imported =
      factory_.CreateFilePlaylistItem(mp3, {fitTags, fitDuration, fitNativeTags});
  EXPECT_EQ(imported->GetFilename(), mp3);
  // The title is the name of bad.mp3 without its extension, not the "T" from the broken frame.
  EXPECT_EQ(imported->GetTitle(), "bad");
}

TEST_F(MpegFileTypeHandlerTest, Id3v1FieldsFollowTheCommentRulesAndThe8BitRule) {
  // The comment decides the ramp: "-/12" gives 12 seconds and an empty comment, "-/-" and "3/-"
  // give no ramp and an empty comment, and "12/" is kept as ordinary text. In the titles, F6 and
  // 80 are single-byte characters that become "ö" and "€", while the valid UTF-8 of "Café" passes
  // unchanged.
  const struct {
    std::string title, comment;
    std::string expectedTitle, expectedComment;
    TTimeValue ramp;
  } cases[] = {
      {"K\xF6nig", "-/12", "K\xC3\xB6nig", "", SecondsToTimeValue(12)},
      {"\x80uro", "-/-", "\xE2\x82\xACuro", "", 0},
      {"Plain", "3/-", "Plain", "", 0},
      {"Plain", "12/", "Plain", "12/", 0},
      {"Caf\xC3\xA9", "Nice one", "Caf\xC3\xA9", "Nice one", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    const std::string mp3 = Mp3("v1.mp3");
    AppendId3v1(mp3, c.title, "Artist", c.comment, 17);
    Ref<TFilePlaylistItem> item = Item(mp3);
    NativeTags(Ref<IFilePlaylistItem>(item.get()), {fioImportComment, fioImportTags});
    EXPECT_EQ(item->GetTitle(), c.expectedTitle);
    EXPECT_EQ(item->GetComment(), c.expectedComment);
    EXPECT_EQ(item->GetCuePosition(ptRamp1), c.ramp);
    EXPECT_EQ(Lines(item->GetArtists()), (std::vector<std::string>{"Artist"}));
    EXPECT_EQ(Lines(item->GetAttributes()), (std::vector<std::string>{"Genre=Rock"}));
  }
}

TEST_F(MpegFileTypeHandlerTest, TheLegacyCommentSetsCuePointsOnlyOnCueableItems) {
  const std::string mp3 = Mp3("legacy.mp3");
  EditTag(mp3, [](TagLib::ID3v2::Tag& tag) {
    // The numbers count 100-nanosecond units, so 10000000 is one second. The whole text is used up
    // as settings, and the item's comment is expected to stay empty.
    AddComment(tag, "", "Kestrova cue=10000000,ramp=20000000,outro=30000000,fadeout=40000000,endtype=Cold");
    AddComment(tag, "other", "Not this one");
  });
  for (const bool cueable : {true, false}) {
    SCOPED_TRACE(cueable);
    Ref<TFakePlaylistItem> item = Make<TFakePlaylistItem>(data_);
    // The fake item lets the test choose the capabilities. It is given to a handler made by hand,
    // so the factory's choice plays no part here.
    item->SetFilename(mp3);
    item->SetCapabilities(cueable ? TPlaylistItemCapabilities{picPlayable, picCueable}
                                  : TPlaylistItemCapabilities{});
    factory_.SetFileImportOptions({fioImportComment});
    auto handler = Make<TMP3FileTypeHandler>(data_);
    handler->SetItem(Ref<IFilePlaylistItem>(item.get()));
    handler->ReadNativeTags();
    // The end type is taken in both rounds. Being cueable decides about the four positions, which
    // stay 0 otherwise.
    EXPECT_EQ(item->GetEndType(), "Cold");
    EXPECT_EQ(item->GetComment(), "");
    EXPECT_EQ(item->GetCuePosition(ptCueIn), cueable ? SecondsToTimeValue(1) : 0);
    EXPECT_EQ(item->GetCuePosition(ptRamp1), cueable ? SecondsToTimeValue(2) : 0);
    EXPECT_EQ(item->GetCuePosition(ptOutro), cueable ? SecondsToTimeValue(3) : 0);
    EXPECT_EQ(item->GetCuePosition(ptFadeOut), cueable ? SecondsToTimeValue(4) : 0);
  }
}

TEST_F(MpegFileTypeHandlerTest, Id3v2FramesBecomeArtistsAttributesCoverAndGain) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "png-bytes";
  const std::string mp3 = Mp3("v2.mp3");
  EditTag(
      mp3,
      [&](TagLib::ID3v2::Tag& tag) {
        // The spaces around "One" go because fioStripWhitespace is set below. The two values
        // become two artists.
        AddText(tag, "TPE1", {" One ", "Two"});
        AddText(tag, "TIT2", {"Title"});
        AddText(tag, "TALB", {"Album"});
        // A tempo of 0 is expected to give no attribute, and none appears in the list below.
        AddText(tag, "TBPM", {"0"});
        AddText(tag, "TCOM", {"Composer A", "Composer B"});
        // Version 4 is asked for at the end of this edit because TagLib turns TDRC into older date
        // frames when saving as ID3v2.3. The year is the first part of the date, 1999.
        AddText(tag, "TDRC", {"1999-05-01"});
        AddText(tag, "TRCK", {"3/12"});
        // A number and a name in one frame: "17" is looked up as "Rock" and "Jazz" is taken as it
        // stands.
        AddText(tag, "TCON", {"17", "Jazz"});
        AddPicture(tag, "image/gif", "GIF89a");
        AddPicture(tag, "image/png", png);
        AddUserText(tag, "REPLAYGAIN_TRACK_GAIN", "-6.5 dB");
        AddComment(tag, "", "first");
        AddComment(tag, "", "last");
      },
      4);
  Ref<TFilePlaylistItem> item = Item(mp3);
  NativeTags(Ref<IFilePlaylistItem>(item.get()),
             {fioImportComment, fioImportTags, fioImportArtwork, fioImportReplayGain, fioStripWhitespace});
  EXPECT_EQ(Lines(item->GetArtists()), (std::vector<std::string>{"One", "Two"}));
  EXPECT_EQ(item->GetTitle(), "Title");
  // Of two comments without a description the later one wins.
  EXPECT_EQ(item->GetComment(), "last");
  EXPECT_EQ(Lines(item->GetAttributes()),
            (std::vector<std::string>{"Album=Album", "Composer=Composer A", "Composer=Composer B",
                                      "Year=1999", "Track=3/12", "Genre=Rock", "Genre=Jazz"}));
  // The GIF is the first front cover and is not taken.
  EXPECT_EQ(item->GetIconFilename(), "");
  EXPECT_FLOAT_EQ(item->GetAmplification(), -6.5f);

  const std::string cover = Mp3("cover.mp3");
  EditTag(cover, [&](TagLib::ID3v2::Tag& tag) { AddPicture(tag, "image/png", png); });
  Ref<TFilePlaylistItem> covered = Item(cover);
  NativeTags(Ref<IFilePlaylistItem>(covered.get()), {fioImportArtwork});
  EXPECT_EQ(covered->GetIconFilename(), "coverfront.png");
  // The picture must come back byte for byte, not just under the right name.
  std::ostringstream bytes;
  covered->GetIconData()->WriteToStream(bytes);
  EXPECT_EQ(bytes.str(), png);
}

TEST_F(MpegFileTypeHandlerTest, GetTagDataReadsOneFrameByIdentifierAndDescription) {
  const std::string mp3 = Mp3("data.mp3");
  EditTag(mp3, [](TagLib::ID3v2::Tag& tag) {
    AddComment(tag, "", "first");
    AddComment(tag, "lang", "described");
    AddComment(tag, "", "last");
    AddText(tag, "TCOM", {"A", "B"});
    AddText(tag, "TBPM", {"128"});
    // TXXX frames share one identifier, so the lookup below needs the description after the comma,
    // as in "TXXX,Mood".
    AddUserText(tag, "Mood", "calm");
    // A terms-of-use frame in UTF-16 with its byte-order mark, which TagLib keeps undecoded.
    const std::string text(
        "\x01"
        "eng\xFF\xFE"
        "F\0r\0\xE9\0\0\0",
        14);
    // Built by hand: four bytes of identifier, four of size and two of flags. The size is 14, and
    // below 128 the plain and the seven-bit notation of ID3v2.4 are the same, so the header reads
    // alike in both versions. The literal above is split so that the hex escapes do not swallow
    // the "e" and "F" after them, and its length is given because it contains zero bytes.
    TagLib::ByteVector frame("USER");
    frame.append(TagLib::ByteVector::fromUInt(static_cast<unsigned int>(text.size())));
    frame.append(TagLib::ByteVector(2, '\0'));
    frame.append(TagLib::ByteVector(text.data(), static_cast<unsigned int>(text.size())));
    tag.addFrame(new TagLib::ID3v2::UnknownFrame(frame));
  });
  const struct {
    std::string tag, value;
  } cases[] = {{"USER", "Fr\xC3\xA9"}, {"COMM,", "last"},  {"COMM,lang", "described"},
               {"COMM", "last"},       {"TCOM", "A\r\nB"}, {"TBPM", "128"},
               {"TXXX,Mood", "calm"},  {"TALB", ""},       {"WXYZ", ""}};
  Ref<TFilePlaylistItem> item = Item(mp3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(item->GetFileTagData(c.tag), c.value);
  }
}

TEST_F(MpegFileTypeHandlerTest, DigasMarkersBecomeRampsAndOutro) {
  const std::string tone48 = folder_.File("tone48.wav"), mp2 = folder_.File("tone48.mp2");
  // Resampling first gives an exact frame time: 1152 samples at 48000 Hz last 24 ms. At 44100 Hz
  // the expected positions would not be round numbers.
  Fixtures::run("sox " + Quote(tone_) + " -r 48000 " + Quote(tone48));
  // 128 kbit/s at 48 kHz: 384-byte frames without padding, 24 ms each.
  Fixtures::run("twolame --quiet -b 128 " + Quote(tone48) + " " + Quote(mp2));
  const auto audio = Fixtures::bytes(mp2);
  const std::string mpeg(audio.begin(), audio.end());
  // At 24 ms a frame these lie at 1.2, 2.4, 3.6, 4.8 and 6.0 seconds. The last has a type the
  // tests expect to be skipped, so fade-out and hook stay 0.
  const std::vector<DigasMarker> markers{{50, 1}, {100, 2}, {150, 3}, {200, 4}, {250, 9}};
  const struct {
    std::string name;
    std::string bytes;
    TFileImportOptions options;
    std::vector<std::pair<TCuePositionType, double>> points;
    bool warned;
  } cases[] = {
      {"outro",
       DigasFile(mpeg, markers, 5),
       {},
       {{ptRamp1, 1.2}, {ptRamp2, 2.4}, {ptRamp3, 3.6}, {ptOutro, 4.8}, {ptFadeOut, 0}, {ptHookIn, 0}},
       false},
      {"outro as fade",
       DigasFile(mpeg, markers, 5),
       {fioMP2OutroAsFadeOut},
       {{ptRamp1, 1.2}, {ptOutro, 0}, {ptFadeOut, 4.8}},
       false},
      {"count past the end",
       DigasFile(mpeg, {{50, 1}, {100, 2}}, 40),
       {},
       {{ptRamp1, 1.2}, {ptRamp2, 2.4}, {ptRamp3, 0}},
       true},
      {"no audio, no bit rate",
       DigasFile(std::string(4000, '\x11'), markers, 5),
       {},
       {{ptRamp1, 0}, {ptOutro, 0}},
       true},
      {"another version",
       [&] {
         std::string b = DigasFile(mpeg, markers, 5);
         // Turns "1.00" into "2.00". Such a file is read without markers and without a warning,
         // unlike the damaged ones above.
         b[47] = '2';
         return b;
       }(),
       {},
       {{ptRamp1, 0}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = folder_.File("digas.mp2");
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
    // The logger is shared by all the cases, so each compares the number of warnings before and
    // after its own read.
    const std::size_t before = instance_->Logger().Count(lcWarning);
    Ref<TFilePlaylistItem> item = Item(file);
    NativeTags(Ref<IFilePlaylistItem>(item.get()), c.options);
    for (const auto& [type, seconds] : c.points)
      EXPECT_EQ(item->GetCuePosition(type), SecondsToTimeValue(seconds)) << static_cast<int>(type);
    EXPECT_EQ(instance_->Logger().Count(lcWarning) > before, c.warned);
  }

  // A ".MUS" file without the magic: its ID3 data and no markers.
  const std::string mus = folder_.File("show.MUS");
  fs::copy_file(mp2, mus);
  EditTag(mus, [](TagLib::ID3v2::Tag& tag) { AddText(tag, "TIT2", {"Show"}); });
  Ref<TFilePlaylistItem> show = Item(mus);
  NativeTags(Ref<IFilePlaylistItem>(show.get()), {});
  // The title arrives with an empty option set, so it does not depend on fioImportTags.
  EXPECT_EQ(show->GetTitle(), "Show");
  EXPECT_EQ(show->GetCuePosition(ptRamp1), 0);
}

TEST_F(MpegFileTypeHandlerTest, WriteTagsReplacesTheFileUnderAnOpenDecoder) {
  const std::string mp3 = Mp3("playing.mp3");
  // A mode that a newly created file would hardly get by default, so the check further down shows
  // that WriteTags carries it over.
  ASSERT_EQ(::chmod(mp3.c_str(), 0640), 0);
  auto decode = [&](const std::shared_ptr<kaudio::FileStream>& stream, std::vector<float>& out,
                    std::size_t limit) {
    std::vector<float> buffer(4096);
    // The limit is tested before each read, so the output may pass it by up to one buffer.
    // SIZE_MAX means reading to the end.
    while (out.size() < limit) {
      const std::int64_t got = stream->read(std::span<float>(buffer));
      if (got <= 0) break;
      out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    }
  };
  std::vector<float> reference;
  {
    // The returned object is held for the whole block, so that the device stays initialized while
    // both streams decode.
    auto ref = engine_.initDevice(0, 44100, 0);
    decode(engine_.openFile(plainMp3_, kaudio::Decode | kaudio::Float, 0, 0), reference, SIZE_MAX);
    std::vector<float> heard;
    auto stream = engine_.openFile(mp3, kaudio::Decode | kaudio::Float, 0, 0);
    // Stops about halfway, which leaves the stream open with audio still to read when the tags are
    // written.
    decode(stream, heard, reference.size() / 2);
    Ref<TFilePlaylistItem> item = Item(mp3);
    item->SetTitle("While playing");
    Handler(Ref<IFilePlaylistItem>(item.get()))->WriteTags();
    decode(stream, heard, SIZE_MAX);
    // The new tag shifts the audio inside the file. The open stream can deliver identical samples
    // to the end only if it still sees the old content, so the handler has to put a new file in
    // its place and not rewrite the old one.
    EXPECT_EQ(heard, reference);
  }
  struct stat after {};
  ASSERT_EQ(::stat(mp3.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(UserTextDescriptions(mp3), (std::vector<std::string>{"Kestrova"}));

  // In a folder the writer may not change, the write fails and the file stays as it was.
  const fs::path locked = folder_.Path() / "locked";
  fs::create_directory(locked);
  const std::string kept = (locked / "kept.mp3").string();
  fs::copy_file(plainMp3_, kept);
  // Opens the way for another user: the test folder can be entered and the file itself is
  // writable. What stops the write is then the locked folder alone.
  ASSERT_EQ(::chmod(folder_.Path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(kept.c_str(), 0666), 0);
  // Files in the folder can be read, but none created, renamed or removed. The mode is set back at
  // the end so that the content can be deleted again.
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  const std::string original = ReadWholeFile(kept);
  Ref<TFilePlaylistItem> item = Item(kept);
  Ref<IFileTypeHandler> handler = Handler(Ref<IFilePlaylistItem>(item.get()));
  if (::geteuid() != 0) {
    EXPECT_THROW(handler->WriteTags(), EFCreateError);
  } else {
    // Root passes every permission check: the write runs as another user.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The group goes first, because after giving up root the process may no longer change it.
      // Exit code 3 keeps a failure here apart from the results of the write.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      // The child leaves through _exit on each path, so it never returns into the test runner or
      // runs the fixture's destructor on the parent's files. Code 1 is the expected error, 0 a
      // write that went through and 2 any other exception.
      try {
        handler->WriteTags();
        ::_exit(0);
      } catch (const EFCreateError&) {
        ::_exit(1);
      } catch (...) {
        ::_exit(2);
      }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so this is settled before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
  }
  EXPECT_EQ(ReadWholeFile(kept), original);
  ::chmod(locked.c_str(), 0755);
}

}  // namespace
}  // namespace kes::test

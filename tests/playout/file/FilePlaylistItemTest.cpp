#include "playout/items/FilePlaylistItem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/tools/XmlTools.h"
#include "tests/playout/file/FileTestSupport.h"

namespace kes::test {
namespace {

constexpr TTimeValue Seconds(double s) {
  return static_cast<TTimeValue>(s * 10'000'000.0);
}

/// The message of the exception `action` raises; "<none>" when it raises nothing.
template <class F>
std::string ErrorOf(F&& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<none>";
}

class FilePlaylistItemTest : public ::testing::Test, protected FileTestBase {
 protected:
  Ref<TRecordingDevice> device_ = Make<TRecordingDevice>(data_);

  std::vector<std::string> Build(const Ref<TFilePlaylistItem>& item) {
    item->BuildSource(Ref<IAudioDevice>(device_.get()), nullptr);
    return device_->Calls();
  }
};

// --- Kind, names and location ----------------------------------------------------------------

TEST_F(FilePlaylistItemTest, ClassAdapterAcceptsEveryExtension) {
  Ref<IFactoryClass> cls;
  for (const Ref<IFactoryClass>& c : factory_.GetClasses(IPlaylistItem::IID))
    if (c->GetClassID() == "File") cls = c;
  ASSERT_TRUE(cls);
  Ref<IFilePlaylistItemClass> fileClass = Query<IFilePlaylistItemClass>(cls);
  ASSERT_TRUE(fileClass);
  EXPECT_TRUE(fileClass->SupportsExtension("mp3"));
  EXPECT_TRUE(fileClass->SupportsExtension("whatever"));
  EXPECT_TRUE(fileClass->SupportsExtension(""));
  Ref<IFilePlaylistItem> made = As<IFilePlaylistItem>(cls->CreateInstance(data_));
  EXPECT_EQ(made->GetTitle(), "File");
  Ref<IFilePlaylistItem> imported = factory_.CreateFilePlaylistItem("/music/a.mp3", {});
  EXPECT_NE(dynamic_cast<TFilePlaylistItem*>(imported.get()), nullptr);
  EXPECT_EQ(imported->GetFilename(), "/music/a.mp3");
}

TEST_F(FilePlaylistItemTest, CapabilitiesArePlayableCueableAndAutoCue) {
  const TPlaylistItemCapabilities capabilities = NewFile()->GetCapabilities();
  EXPECT_TRUE(capabilities.Contains(picPlayable));
  EXPECT_TRUE(capabilities.Contains(picCueable));
  EXPECT_TRUE(capabilities.Contains(picAutoCue));
  EXPECT_FALSE(capabilities.Contains(picEditDuration));
}

struct LocationCase {
  const char* name;
  TFileLocationType type;
};

const LocationCase kLocationCases[] = {
    {"/music/a.mp3", fltLocal},          {"relative/a.mp3", fltLocal},
    {"C:/Music/a.mp3", fltLocal},        {"", fltLocal},
    {"http://host/a.mp3", fltNetwork},   {"HTTP://host/a.mp3", fltNetwork},
    {"https://host/a.mp3", fltNetwork},  {"Ftp://host/a.mp3", fltNetwork},
    {"httpx://host/a.mp3", fltLocal},    {"dbserver://music/5", fltDBServer},
    {"DBServer://music/5", fltDBServer},
};

TEST_F(FilePlaylistItemTest, LocationTypeAndEffectiveNameFollowTheName) {
  for (const LocationCase& c : kLocationCases) {
    Ref<TFilePlaylistItem> item = NewFile(c.name);
    EXPECT_EQ(item->GetLocationType(), c.type) << c.name;
    EXPECT_EQ(item->GetFilename(), c.name);
    EXPECT_EQ(item->GetEffectiveFilename(), c.name);
  }
}

TEST_F(FilePlaylistItemTest, LocationTypeFollowsXMLAndAssignment) {
  Ref<IPlaylistItem> read = factory_.CreatePlaylistItemFromXMLString(
      "<PlaylistItem Class=\"File\"><Filename>https://host/a.mp3</Filename></PlaylistItem>");
  EXPECT_EQ(As<IFilePlaylistItem>(read)->GetLocationType(), fltNetwork);
  Ref<TFilePlaylistItem> item = NewFile("/music/a.mp3");
  item->Assign(As<IPersistentListItem>(read));
  EXPECT_EQ(item->GetLocationType(), fltNetwork);
  EXPECT_EQ(item->GetFilename(), "https://host/a.mp3");
}

TEST_F(FilePlaylistItemTest, SettingTheNameAnnouncesOnlyRealChanges) {
  Ref<TFilePlaylistItem> item = NewFile("/music/a.mp3");
  ChangeRecorder recorder(data_, Ref<IPlaylistItem>(static_cast<IPlaylistItem*>(item.get())));
  item->SetFilename("/music/a.mp3");
  EXPECT_TRUE(recorder.Take().empty());
  item->SetFilename("/music/b.mp3");
  const std::vector<std::uint32_t> flags = recorder.Take();
  ASSERT_EQ(flags.size(), 1u);
  EXPECT_EQ(flags[0] & cdPIItemData, cdPIItemData);
}

TEST_F(FilePlaylistItemTest, LegacyWindowsNamesAreMappedWhenSetAndWhenRead) {
  instance_->Config().WriteString(ccMain, "PathMapping", "C:\\Music", "/srv/music");
  EXPECT_EQ(NewFile("C:\\Music\\Pop\\a.mp3")->GetFilename(), "/srv/music/Pop/a.mp3");
  EXPECT_EQ(NewFile("D:\\Other\\a.mp3")->GetFilename(), "D:\\Other\\a.mp3");
  Ref<IPlaylistItem> read = factory_.CreatePlaylistItemFromXMLString(
      "<PlaylistItem Class=\"File\"><Filename>c:\\music\\b.mp3</Filename></PlaylistItem>");
  EXPECT_EQ(As<IFilePlaylistItem>(read)->GetFilename(), "/srv/music/b.mp3");
}

// --- Summary and XML -------------------------------------------------------------------------

TEST_F(FilePlaylistItemTest, SummaryShowsTheNameWithUserInformationMasked) {
  const std::pair<const char*, const char*> cases[] = {
      {"/music/a:b@c.mp3", "/music/a:b@c.mp3"},
      {"http://dj:secret@host:8000/a.mp3", "http://dj:***@host:8000/a.mp3"},
      {"ftp://dj@host/a.mp3", "ftp://dj@host/a.mp3"},
      {"https://host/path/a@2x.mp3", "https://host/path/a@2x.mp3"},
      {"dbserver://dj:secret@db:80/5", "dbserver://dj@db:80/5"},
  };
  for (const auto& [name, summary] : cases) {
    EXPECT_EQ(NewFile(name)->GetSummary(), summary) << name;
  }
}

TEST_F(FilePlaylistItemTest, XMLHoldsTheFilenameAlsoWhenEmptyUnlessFiltered) {
  Ref<TFilePlaylistItem> item = NewFile();
  Ref<IXMLDocument> document = LoadXMLDocumentFromString(item->GetXMLUTF8(ofNone));
  XMLNode filename = document->DocumentElement().ChildByName("Filename");
  ASSERT_TRUE(filename);
  EXPECT_EQ(filename.Text(), "");
  EXPECT_EQ(document->DocumentElement().GetAttribute("Class"), "File");

  item->SetFilename("/music/a.mp3");
  EXPECT_EQ(LoadXMLDocumentFromString(item->GetFilteredXML({pidFilename}))
                ->DocumentElement()
                .ChildByName("Filename"),
            XMLNode());
  Ref<IPlaylistItem> again = factory_.CreatePlaylistItemFromXMLString(item->GetXMLUTF8(ofNone));
  EXPECT_EQ(As<IFilePlaylistItem>(again)->GetFilename(), "/music/a.mp3");
}

// --- File type handlers ----------------------------------------------------------------------

struct ScoreCase {
  const char* name;
  std::vector<std::int32_t> scores;
  int winner;  // index into scores; -1 for the generic handler
};

const ScoreCase kScoreCases[] = {
    {"equal scores: the first registered", {5, 5}, 0},
    {"a higher later score", {3, 7, 7}, 1},
    {"zero loses to any positive score", {0, 1}, 1},
    {"zero only: generic", {0, 0}, -1},
    {"negative only: generic", {-4}, -1},
};

TEST_F(FilePlaylistItemTest, TheBestScoringHandlerClassWins) {
  for (const ScoreCase& c : kScoreCases) {
    TFactory factory{data_};
    factory.RegisterClass(IActionList::IID, TActionList::ClassRef(), 0);
    instance_->SetFactory(&factory);
    std::vector<Ref<TScoredHandlerClass>> classes;
    for (std::size_t i = 0; i < c.scores.size(); ++i) {
      classes.push_back(Make<TScoredHandlerClass>("Handler" + std::to_string(i), c.scores[i]));
      factory.RegisterClass(IFileTypeHandler::IID, Ref<IFactoryClass>(classes.back().get()), 0);
    }
    Ref<TFilePlaylistItem> item = NewFile("/music/a.mp3");
    Ref<IFileTypeHandler> first = item->GetFileTypeHandler();
    Ref<IFileTypeHandler> second = item->GetFileTypeHandler();
    ASSERT_TRUE(first) << c.name;
    for (std::size_t i = 0; i < classes.size(); ++i) {
      EXPECT_EQ(classes[i]->made.load(), static_cast<int>(i) == c.winner ? 1 : 0) << c.name << " class " << i;
    }
    if (c.winner >= 0) {
      EXPECT_EQ(first.get(), second.get()) << c.name << ": the chosen handler is kept";
      EXPECT_NE(dynamic_cast<TFakeFileTypeHandler*>(first.get()), nullptr) << c.name;
    } else {
      EXPECT_NE(first.get(), second.get()) << c.name << ": a new generic handler each time";
      EXPECT_TRUE(first->GetCapabilities().Empty()) << c.name;
      EXPECT_ANY_THROW(first->ReadDuration()) << c.name;
    }
    instance_->SetFactory(&factory_);
  }
}

TEST_F(FilePlaylistItemTest, ANewNameDropsTheChosenHandlerButReadingXMLKeepsIt) {
  Ref<TScoredHandlerClass> cls = Make<TScoredHandlerClass>("Handler", 5);
  factory_.RegisterClass(IFileTypeHandler::IID, Ref<IFactoryClass>(cls.get()), 0);
  Ref<TFilePlaylistItem> item = NewFile("/music/a.mp3");
  Ref<IFileTypeHandler> first = item->GetFileTypeHandler();
  item->LoadFromXML(LoadXMLDocumentFromString("<PlaylistItem Class=\"File\"><Filename>/music/b.mp3</Filename>"
                                              "</PlaylistItem>")
                        ->DocumentElement());
  EXPECT_EQ(item->GetFileTypeHandler().get(), first.get());
  item->SetFilename("/music/b.mp3");
  EXPECT_EQ(item->GetFileTypeHandler().get(), first.get()) << "the same name changes nothing";
  item->SetFilename("/music/c.mp3");
  EXPECT_NE(item->GetFileTypeHandler().get(), first.get());
  EXPECT_EQ(cls->made.load(), 2);
}

TEST_F(FilePlaylistItemTest, TagDataComesOnlyFromAHandlerThatReadsIt) {
  Ref<TFilePlaylistItem> item = NewFile("/music/a.mp3");
  EXPECT_EQ(item->GetFileTagData("TITLE"), "");
  Ref<TScoredHandlerClass> cls =
      Make<TScoredHandlerClass>("Tags", 1, TFileTypeHandlerCapabilities{fthcGetTagData});
  factory_.RegisterClass(IFileTypeHandler::IID, Ref<IFactoryClass>(cls.get()), 0);
  item->SetFilename("/music/b.mp3");
  EXPECT_EQ(item->GetFileTagData("TITLE"), "tag:TITLE");
}

// --- Building sources ------------------------------------------------------------------------

TEST_F(FilePlaylistItemTest, LocalFilesOpenDirectlyUnlessTheFileManagerIsEnabled) {
  Ref<TFilePlaylistItem> item = NewFile("/music/a.mp3");
  EXPECT_EQ(Build(item), (std::vector<std::string>{"File /music/a.mp3"}));

  Ref<TRecordingFileManager> disabled = Make<TRecordingFileManager>(false);
  instance_->SetFileManager(Ref<IFileManager>(disabled.get()));
  EXPECT_EQ(Build(item), (std::vector<std::string>{"File /music/a.mp3", "File /music/a.mp3"}));
  EXPECT_TRUE(disabled->Names().empty());

  Ref<TRecordingFileManager> enabled = Make<TRecordingFileManager>(true);
  instance_->SetFileManager(Ref<IFileManager>(enabled.get()));
  EXPECT_EQ(Build(item), (std::vector<std::string>{"File /music/a.mp3", "File /music/a.mp3", "Stream"}));
  EXPECT_EQ(enabled->Names(), (std::vector<std::string>{"/music/a.mp3"}));
  ASSERT_EQ(device_->Streams().size(), 1u);
  EXPECT_EQ(device_->Streams()[0]->GetSize(), 4);
  instance_->SetFileManager(nullptr);
}

TEST_F(FilePlaylistItemTest, NetworkNamesPlayAsGiven) {
  Ref<TFilePlaylistItem> item = NewFile("http://dj:secret@host:8000/a.mp3");
  EXPECT_EQ(item->GetFilename(), "http://dj:secret@host:8000/a.mp3");
  EXPECT_EQ(Build(item), (std::vector<std::string>{"Network http://dj:secret@host:8000/a.mp3"}));
}

TEST_F(FilePlaylistItemTest, ADeviceErrorNeverShowsAPassword) {
  Ref<TFilePlaylistItem> network = NewFile("http://dj:secret@host:8000/a.mp3");
  device_->failure = "Cannot open http://dj:secret@host:8000/a.mp3 (user dj, password secret)";
  EXPECT_EQ(ErrorOf([&] { Build(network); }),
            "Cannot open http://dj:***@host:8000/a.mp3 (user dj, password ***)");

  Ref<TFilePlaylistItem> server = NewFile("dbserver://admin:s3cr%40t@db:8080/5");
  device_->failure = "Cannot open http://admin:s3cr%40t@db:8080/database/file/5 or s3cr@t";
  EXPECT_EQ(ErrorOf([&] { Build(server); }), "Cannot open http://admin:***@db:8080/database/file/5 or ***");

  device_->failure = "Disk full";
  EXPECT_EQ(ErrorOf([&] { Build(server); }), "Disk full");
}

struct ServerCase {
  const char* name;
  const char* stored;
  const char* url;
};

// Database "music" serves "db.example:8080/files" as dj with the password "p@ss w".
const ServerCase kServerCases[] = {
    {"dbserver://music/7", "dbserver://music/7",
     "http://dj:p%40ss%20w@db.example:8080/database/files/file/7"},
    {"dbserver://admin:secret@db.example:8080/files/42", "dbserver://music/42",
     "http://dj:p%40ss%20w@db.example:8080/database/files/file/42"},
    {"dbserver://admin@db.example:8080/files/9", "dbserver://admin@db.example:8080/files/9",
     "http://dj:p%40ss%20w@db.example:8080/database/files/file/9"},
    {"dbserver://admin:secret@other:81/3", "dbserver://admin@other:81/3",
     "http://admin:secret@other:81/database/file/3"},
    {"dbserver://admin:se:cr@t@other:81/sub/dir/3", "dbserver://admin@other:81/sub/dir/3",
     "http://admin:se:cr@t@other:81/database/sub/dir/file/3"},
    {"dbserver://admin@other:81/3", "dbserver://admin@other:81/3", "http://admin@other:81/database/file/3"},
    {"dbserver://db.example:8080/files/8", "dbserver://db.example:8080/files/8",
     "http://dj:p%40ss%20w@db.example:8080/database/files/file/8"},
    {"dbserver://plain:90/4", "dbserver://plain:90/4", "http://plain:90/database/file/4"},
};

TEST_F(FilePlaylistItemTest, ServerDatabaseNamesAreStoredWithoutPasswordsAndPlayOverHTTP) {
  AddFileServer(0, "music", "db.example:8080/files", "dj", "p@ss w");
  for (const ServerCase& c : kServerCases) {
    Ref<TRecordingDevice> device = Make<TRecordingDevice>(data_);
    Ref<TFilePlaylistItem> item = NewFile(c.name);
    EXPECT_EQ(item->GetFilename(), c.stored) << c.name;
    EXPECT_EQ(item->GetLocationType(), fltDBServer) << c.name;
    item->BuildSource(Ref<IAudioDevice>(device.get()), nullptr);
    EXPECT_EQ(device->Calls(), (std::vector<std::string>{std::string("Network ") + c.url})) << c.name;
  }
}

TEST_F(FilePlaylistItemTest, TheItemsOwnDatabaseGivesTheCredentialsFirst) {
  AddFileServer(0, "first", "db:80", "one", "1");
  AddFileServer(1, "second", "db:80", "two", "2");
  Ref<TFilePlaylistItem> item = NewFile("dbserver://x@db:80/5");
  EXPECT_EQ(Build(item), (std::vector<std::string>{"Network http://one:1@db:80/database/file/5"}));
  item->SetDatabase("second");
  EXPECT_EQ(Build(item).back(), "Network http://two:2@db:80/database/file/5");
  item->SetDatabase("unknown");
  EXPECT_EQ(Build(item).back(), "Network http://one:1@db:80/database/file/5");
}

TEST_F(FilePlaylistItemTest, APasswordStaysWithItsNameAndIsCopiedWithTheItem) {
  Ref<TFilePlaylistItem> item = NewFile("dbserver://admin:secret@h1:1/5");
  Ref<IPlaylistItem> clone = As<IPlaylistItem>(item->Clone());
  clone->BuildSource(Ref<IAudioDevice>(device_.get()), nullptr);
  EXPECT_EQ(device_->Calls().back(), "Network http://admin:secret@h1:1/database/file/5");

  item->SetFilename("dbserver://admin@h1:1/5");
  EXPECT_EQ(Build(item).back(), "Network http://admin:secret@h1:1/database/file/5") << "same name: kept";
  item->SetFilename("dbserver://admin@h2:2/5");
  EXPECT_EQ(Build(item).back(), "Network http://admin@h2:2/database/file/5")
      << "another server never gets it";
}

TEST_F(FilePlaylistItemTest, SavedPlaylistsOfOldServerNamesHoldNoPassword) {
  Ref<TFilePlaylistItem> item = NewFile("dbserver://admin:secret@db:8080/files/42");
  const std::string xml = item->GetXMLUTF8(ofIndent);
  EXPECT_EQ(xml.find("secret"), std::string::npos) << xml;
  EXPECT_NE(xml.find("dbserver://admin@db:8080/files/42"), std::string::npos) << xml;

  Ref<IPlaylistItem> read = factory_.CreatePlaylistItemFromXMLString(
      "<PlaylistItem "
      "Class=\"File\"><Filename>dbserver://admin:secret@db:8080/files/42</Filename></PlaylistItem>");
  EXPECT_EQ(As<IFilePlaylistItem>(read)->GetFilename(), "dbserver://admin@db:8080/files/42");
  EXPECT_EQ(read->GetXMLUTF8(ofNone).find("secret"), std::string::npos);
  read->BuildSource(Ref<IAudioDevice>(device_.get()), nullptr);
  EXPECT_EQ(device_->Calls().back(), "Network http://admin:secret@db:8080/database/files/file/42");
  EXPECT_EQ(LogText().find("secret"), std::string::npos);
}

TEST_F(FilePlaylistItemTest, InvalidServerNamesRaiseWithoutTheirPassword) {
  const std::pair<const char*, const char*> cases[] = {
      {"dbserver://admin:secret@nohostport/5", "Invalid DBServer URL: dbserver://admin@nohostport/5"},
      {"dbserver://admin:secret@host:80/notanumber",
       "Invalid DBServer URL: dbserver://admin@host:80/notanumber"},
      {"dbserver:admin:secret@host:80/5", "Invalid DBServer URL: dbserver:admin@host:80/5"},
      {"dbserver://5", "Invalid DBServer URL: dbserver://5"},
  };
  for (const auto& [name, message] : cases) {
    EXPECT_EQ(ErrorOf([&] { Build(NewFile(name)); }), message) << name;
  }
  const std::string missing = ErrorOf([&] { Build(NewFile("dbserver://nowhere/5")); });
  EXPECT_NE(missing.find("nowhere"), std::string::npos) << missing;
  EXPECT_TRUE(device_->Calls().empty());
}

TEST_F(FilePlaylistItemTest, ConcurrentUsersShareOneHandlerAndNeverSeeAPassword) {
  Ref<TScoredHandlerClass> cls = Make<TScoredHandlerClass>("Handler", 5);
  factory_.RegisterClass(IFileTypeHandler::IID, Ref<IFactoryClass>(cls.get()), 0);
  Ref<TFilePlaylistItem> item = NewFile("/music/a.mp3");
  std::atomic<bool> stop{false};
  std::atomic<int> ready{0};
  std::atomic<int> leaks{0};
  std::vector<Ref<IFileTypeHandler>> handlers(4);
  std::vector<std::thread> users;
  for (std::size_t t = 0; t < handlers.size(); ++t) {
    users.emplace_back([&, t] {
      handlers[t] = item->GetFileTypeHandler();
      ready.fetch_add(1);
      while (!stop.load()) {
        const std::string seen = item->GetSummary() + item->GetFilename() + item->GetXMLUTF8(ofNone);
        if (seen.find("secret") != std::string::npos) leaks.fetch_add(1);
        try {
          item->BuildSource(Ref<IAudioDevice>(device_.get()), nullptr);
        } catch (const std::exception& e) {
          if (std::string(e.what()).find("secret") != std::string::npos) leaks.fetch_add(1);
        }
      }
    });
  }
  while (ready.load() < static_cast<int>(handlers.size()))
    std::this_thread::yield();
  for (int i = 0; i < 200; ++i)
    item->SetFilename(i % 2 ? "dbserver://admin:secret@db:80/" + std::to_string(i) : "/music/a.mp3");
  stop.store(true);
  for (std::thread& user : users)
    user.join();
  EXPECT_EQ(leaks.load(), 0);
  for (const Ref<IFileTypeHandler>& handler : handlers)
    EXPECT_EQ(handler.get(), handlers[0].get()) << "one handler is kept, whoever made it first";
}

// --- Error check -----------------------------------------------------------------------------

TEST_F(FilePlaylistItemTest, ErrorCheckTakesTheDurationFromTheErrorCheckDevice) {
  Ref<TOneDeviceConfig> config = Make<TOneDeviceConfig>(Ref<IAudioDevice>(device_.get()));
  instance_->SetDeviceConfig(Ref<IAudioDeviceConfig>(config.get()));
  device_->duration = Seconds(30);
  Ref<TFilePlaylistItem> item = NewFile("/music/a.mp3");
  item->SetDisabled(true);
  ChangeRecorder recorder(data_, Ref<IPlaylistItem>(static_cast<IPlaylistItem*>(item.get())));

  EXPECT_TRUE(item->ErrorCheck());
  EXPECT_FALSE(item->GetDisabled());
  EXPECT_EQ(item->GetDuration(), Seconds(30));
  EXPECT_EQ(recorder.Take(), (std::vector<std::uint32_t>{AllPlaylistItemChangedDetails}));
  EXPECT_EQ(config->Requests(),
            (std::vector<std::string>{std::to_string(static_cast<int>(ptErrorCheck)) + ",-1,-1,-1,main"}));
  EXPECT_EQ(device_->Calls(), (std::vector<std::string>{"File /music/a.mp3"}));

  EXPECT_TRUE(item->ErrorCheck());
  EXPECT_TRUE(recorder.Take().empty()) << "nothing changed the second time";
  instance_->SetDeviceConfig(nullptr);
}

TEST_F(FilePlaylistItemTest, ErrorCheckDisablesTheItemOnAnyFailure) {
  struct FailureCase {
    const char* name;
    bool withDevice;
    bool flat;
    const char* failure;
  };
  const FailureCase cases[] = {
      {"the file cannot be opened", true, false, "Cannot open file"},
      {"the source has no timeline", true, true, ""},
      {"no device at all", false, false, ""},
  };
  for (const FailureCase& c : cases) {
    Ref<TRecordingDevice> device = Make<TRecordingDevice>(data_);
    device->flat = c.flat;
    device->failure = c.failure;
    device->duration = Seconds(12);
    Ref<TOneDeviceConfig> config =
        Make<TOneDeviceConfig>(c.withDevice ? Ref<IAudioDevice>(device.get()) : Ref<IAudioDevice>());
    instance_->SetDeviceConfig(Ref<IAudioDeviceConfig>(config.get()));
    Ref<TFilePlaylistItem> item = NewFile("/music/a.mp3");
    item->SetDuration(Seconds(5));
    EXPECT_FALSE(item->ErrorCheck()) << c.name;
    EXPECT_TRUE(item->GetDisabled()) << c.name;
    EXPECT_EQ(item->GetDuration(), Seconds(5)) << c.name;
  }
  instance_->SetDeviceConfig(nullptr);
  Ref<TFilePlaylistItem> item = NewFile("/music/a.mp3");
  EXPECT_FALSE(item->ErrorCheck()) << "without a device configuration";
  EXPECT_TRUE(item->GetDisabled());
}

// --- Auto cue --------------------------------------------------------------------------------

TEST_F(FilePlaylistItemTest, AutoSearchPositionRunsTheFirstEngine) {
  Ref<TFilePlaylistItem> item = NewFile("/music/a.mp3");
  EXPECT_EQ(ErrorOf([&] { item->AutoSearchPosition(ptFadeOut); }), "Auto Cue is not available.");
  Ref<TRecordingAutoCueClass> first = Make<TRecordingAutoCueClass>();
  Ref<TRecordingAutoCueClass> second = Make<TRecordingAutoCueClass>();
  factory_.RegisterClass(IAutoCueEngine::IID, Ref<IFactoryClass>(first.get()), 0);
  factory_.RegisterClass(IAutoCueEngine::IID, Ref<IFactoryClass>(second.get()), 0);
  item->AutoSearchPosition(ptFadeOut);
  EXPECT_EQ(first->runs, (std::vector<std::string>{"/music/a.mp3:" +
                                                   std::to_string(TCuePositionTypes{ptFadeOut}.Bits())}));
  EXPECT_TRUE(second->runs.empty());
}

// --- The tilde rule --------------------------------------------------------------------------

struct TildeCase {
  const char* name;
  double duration;
  TFileImportOptions options;
  TCuePositionTypes expected;
  TTimeValue position;  // for every expected type
};

const TFileImportOptions kStartNextAndFade{fioTildeAsStartNext, fioTildeAsFadeOut};
const TFileImportOptions kAllTilde{fioTildeAsStartNext, fioTildeAsOutro, fioTildeAsFadeOut};

const TildeCase kTildeCases[] = {
    {"/j/Jingle~3.5.mp3", 30, kStartNextAndFade, {ptStartNext, ptFadeOut}, 265'000'000},
    {"/j/Jingle~3,5.mp3", 30, kAllTilde, {}, 0},
    {"/j/Jingle~.mp3", 30, kAllTilde, {}, 0},
    {"/j/Jingle~3..mp3", 30, kAllTilde, {}, 0},
    {"/j/Jingle~3.mp3", 30, TFileImportOptions{fioTildeAsOutro}, {ptOutro}, 270'000'000},
    {"/j/Jingle~0.25.mp3", 10, kAllTilde, {ptStartNext, ptOutro, ptFadeOut}, 97'500'000},
    {"/j/Jingle~1.1234567.mp3", 10, TFileImportOptions{fioTildeAsFadeOut}, {ptFadeOut}, 88'765'433},
    {"/j/Jingle~3.5.mp3", 30, {}, {}, 0},
    {"/j/Jingle~40.mp3", 30, kAllTilde, {}, 0},
    {"/j/Jingle~3.mp3", 0, kAllTilde, {}, 0},
    {"/j/Show~2/Bed.mp3", 30, kAllTilde, {}, 0},
    {"/j/Jingle~99999999999999999999.mp3", 30, kAllTilde, {}, 0},
};

TEST_F(FilePlaylistItemTest, TildeSecondsCountFromTheEndWhateverTheRegionalSettings) {
  ScopedFormatSettings german{GermanFormats()};
  for (const TildeCase& c : kTildeCases) {
    factory_.SetFileImportOptions(c.options);
    Ref<TFilePlaylistItem> item = NewFile(c.name);
    item->SetDuration(Seconds(c.duration));
    EXPECT_EQ(item->UpdateTilde(), c.expected) << c.name;
    for (TCuePositionType type : {ptStartNext, ptOutro, ptFadeOut}) {
      const TTimeValue expected = c.expected.Contains(type) ? c.position : 0;
      EXPECT_EQ(item->GetCuePosition(type), expected) << c.name << " " << GetCuePositionName(type);
    }
  }
  EXPECT_EQ(FormatSettings()->DecimalSeparator, ",");
}

}  // namespace
}  // namespace kes::test

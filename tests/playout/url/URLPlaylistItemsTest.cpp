#include "playout/items/URLPlaylistItems.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/factory/Factory.h"
#include "core/file/FileManager.h"
#include "core/tools/XmlTools.h"
#include "playout/actions/ActionList.h"
#include "playout/model/CueDataItem.h"
#include "tests/support/FakeAudio.h"
#include "tests/support/ManualClock.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TestInstance.h"

namespace kes::test {
namespace {

constexpr char kPayload[] = "RIFF....WAVEfmt inline audio bytes";

Ref<ISharedMemory> MemoryOf(const std::string& bytes) {
  TMemoryReadStream stream(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  Ref<TSharedMemory> memory = Make<TSharedMemory>(stream);
  return Ref<ISharedMemory>(static_cast<ISharedMemory*>(memory.get()));
}

/// An inline item whose LoadData delivers kPayload, or nothing when told to. Test thread only.
class TTestInlineItem : public TInlinePlaylistItem {
  KES_CLASS(TTestInlineItem, TInlinePlaylistItem)
 public:
  using TInlinePlaylistItem::TInlinePlaylistItem;
  int Loads() const { return loads_; }
  void DeliverNothing() { deliver_ = false; }

 protected:
  void LoadData() override {
    ++loads_;
    if (deliver_) SetData(MemoryOf(kPayload));
  }

 private:
  int loads_ = 0;
  bool deliver_ = true;
};
KES_DEFINE_CLASS(TTestInlineItem)

/// A fake device that also keeps the streams it was handed. Any thread.
class StreamKeepingDevice : public FakeAudioDevice {
 public:
  using FakeAudioDevice::FakeAudioDevice;
  Ref<IAudioSource> BuildStreamSource(const Ref<IPlaylistItem>& item,
                                      const Ref<IKestrovaStream>& stream) override {
    {
      std::lock_guard lock(mutex_);
      streams_.push_back(stream);
    }
    return FakeAudioDevice::BuildStreamSource(item, stream);
  }
  std::vector<Ref<IKestrovaStream>> Streams() {
    std::lock_guard lock(mutex_);
    return streams_;
  }

 private:
  std::mutex mutex_;
  std::vector<Ref<IKestrovaStream>> streams_;
};

/// A test instance whose factory knows the three registered URL kinds, the action list, cue
/// markers and the fake audio source factory.
class URLItemsTest : public ::testing::Test {
 protected:
  URLItemsTest() {
    instance_->SetFactory(&factory_);
    factory_.RegisterClass(IPlaylistItem::IID, TStreamPlaylistItem::ClassRef(), 0);
    factory_.RegisterClass(IPlaylistItem::IID, TInfiniteStreamPlaylistItem::ClassRef(), 0);
    factory_.RegisterClass(IPlaylistItem::IID, TNetworkFilePlaylistItem::ClassRef(), 0);
    factory_.RegisterClass(IActionList::IID, TActionList::ClassRef(), 0);
    factory_.RegisterClass(ICueDataItem::IID, TMarkerCueDataItem::ClassRef(), 0);
    RegisterFakeAudioSourceFactory(factory_, audio_);
    FakeSourceScript endless;
    endless.duration = kEndless;
    device_->SetDefaultScript(endless);
  }
  // The dispatcher's threads read the manual clock: they stop before it goes.
  ~URLItemsTest() override {
    instance_->Dispatcher().Stop();
    instance_->SetFactory(nullptr);
  }

  Ref<IPlaylistItem> Read(const std::string& xml) { return factory_.CreatePlaylistItemFromXMLString(xml); }
  /// A new item of the registered class `classID`, made as the factory makes it.
  Ref<IPlaylistItem> Create(const std::string& classID) {
    for (const Ref<IFactoryClass>& cls : factory_.GetClasses(IPlaylistItem::IID))
      if (cls->GetClassID() == classID) return As<IPlaylistItem>(cls->CreateInstance(data_));
    throw Exception("not registered: " + classID);
  }
  static XMLNode Element(const std::string& xml) { return LoadXMLDocumentFromString(xml)->DocumentElement(); }
  static std::string ChildText(const XMLNode& element, const std::string& name) {
    XMLNode child = element.ChildByName(name);
    return child.IsNull() ? "<absent>" : child.Text();
  }

  ManualClock clock_;
  Ref<TestInstance> instance_ = MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
  Ref<FakeAudioSourceFactory> audio_ = Make<FakeAudioSourceFactory>(instance_.get());
  Ref<StreamKeepingDevice> device_ = Make<StreamKeepingDevice>(instance_.get());
};

struct KindCase {
  const char* classID;
  const char* description;
  const char* title;
  TPlaylistItemType type;
  TPlaylistItemCapabilities capabilities;
  bool stream;
  bool networkFile;
};

const KindCase kKinds[] = {
    {"Stream", "Stream", "Stream", pitStream, {picPlayable, picCueable, picEditDuration}, true, false},
    {"InfiniteStream", "Stream (infinite)", "Stream (infinite)", pitStream, {picPlayable}, true, false},
    {"NetworkFile",
     "Network file",
     "Network file",
     pitUnknown,
     {picPlayable, picCueable, picEditDuration},
     false,
     true},
};

TEST_F(URLItemsTest, EachKindHasItsIdentityDefaultsAndCapabilities) {
  MessageRecorder recorder(data_);
  for (const KindCase& kind : kKinds) {
    SCOPED_TRACE(kind.classID);
    Ref<IPlaylistItem> item = Create(kind.classID);
    EXPECT_EQ(item->GetXMLNodeName(), kind.classID);
    EXPECT_EQ(item->GetTitle(), kind.title);
    EXPECT_EQ(item->GetItemType(), kind.type);
    EXPECT_EQ(item->GetCapabilities(), kind.capabilities);
    EXPECT_NE(Query<IURLPlaylistItem>(item), nullptr);
    EXPECT_EQ(Query<IStreamPlaylistItem>(item) != nullptr, kind.stream);
    EXPECT_EQ(Query<INetworkFilePlaylistItem>(item) != nullptr, kind.networkFile);
    EXPECT_EQ(Query<IInlinePlaylistItem>(item), nullptr);
    bool registered = false;
    for (const Ref<IFactoryClass>& cls : factory_.GetClasses(IPlaylistItem::IID)) {
      if (cls->GetClassID() != kind.classID) continue;
      registered = true;
      EXPECT_EQ(cls->GetClassDescription(), kind.description);
    }
    EXPECT_TRUE(registered);
  }
  // Defaults are set without announcing anything.
  Make<TStreamPlaylistItem>(data_);
  Make<TInfiniteStreamPlaylistItem>(data_);
  EXPECT_EQ(recorder.Count("PLAYLISTITEM_CHANGE"), 0u);
}

TEST_F(URLItemsTest, AStreamElementAlwaysBecomesAStreamItem) {
  Ref<TURLPlaylistItem> bare = Make<TURLPlaylistItem>(data_);
  EXPECT_EQ(bare->GetXMLNodeName(), "Stream");
  bare->SetURL("http://radio.example/live");
  for (const std::string& xml :
       {bare->GetXMLUTF8(ofNone),
        std::string(R"(<PlaylistItem Class="Stream"><URL>http://a/b</URL></PlaylistItem>)")}) {
    Ref<IPlaylistItem> item = Read(xml);
    EXPECT_NE(dynamic_cast<TStreamPlaylistItem*>(item.get()), nullptr) << xml;
  }
  Ref<IPlaylistItem> made = factory_.CreateStreamPlaylistItem();
  EXPECT_NE(dynamic_cast<TStreamPlaylistItem*>(made.get()), nullptr);
  EXPECT_EQ(made->GetTitle(), "Stream");
}

struct XMLCase {
  const char* name;
  const char* classID;
  const char* presetURL;
  std::int32_t presetTimeout;
  const char* children;
  const char* url;
  std::int32_t timeout;
};

const XMLCase kXMLCases[] = {
    {"stream with both", "Stream", "", 0, "<URL>http://a/live</URL><Timeout>15</Timeout>", "http://a/live",
     15},
    {"stream without Timeout", "Stream", "", 0, "<URL>http://a/live</URL>", "http://a/live", 0},
    {"stream Timeout reset", "Stream", "http://old", 20, "<URL>http://a/live</URL>", "http://a/live", 0},
    {"stream without URL keeps it", "Stream", "http://old", 0, "<Title>T</Title>", "http://old", 0},
    {"stream new without URL", "Stream", "", 0, "<Timeout>5</Timeout>", "", 5},
    {"infinite with both", "InfiniteStream", "", 0, "<URL>http://b/x</URL><Timeout>30</Timeout>",
     "http://b/x", 30},
    {"infinite without URL resets it", "InfiniteStream", "http://old", 20, "<Title>T</Title>", "", 0},
    {"network file", "NetworkFile", "", 0, "<URL>https://c/a.mp3</URL>", "https://c/a.mp3", 0},
    {"network file without URL keeps it", "NetworkFile", "http://old", 0, "<Title>T</Title>", "http://old",
     0},
    {"negative Timeout is read, not written", "Stream", "", 0, "<URL>u</URL><Timeout>-3</Timeout>", "u", -3},
};

TEST_F(URLItemsTest, XMLIsReadAndWrittenPerKind) {
  for (const XMLCase& c : kXMLCases) {
    SCOPED_TRACE(c.name);
    Ref<IPlaylistItem> item = Create(c.classID);
    Ref<IURLPlaylistItem> url = As<IURLPlaylistItem>(item);
    Ref<IStreamPlaylistItem> stream = Query<IStreamPlaylistItem>(item);
    url->SetURL(c.presetURL);
    if (stream) stream->SetTimeout(c.presetTimeout);

    item->LoadFromXML(
        Element(std::string("<PlaylistItem Class=\"") + c.classID + "\">" + c.children + "</PlaylistItem>"));
    EXPECT_EQ(url->GetURL(), c.url);
    if (stream) {
      EXPECT_EQ(stream->GetTimeout(), c.timeout);
    }

    const std::string xml = item->GetXMLUTF8(ofNone);
    XMLNode element = Element(xml);
    EXPECT_EQ(ChildText(element, "URL"), c.url);
    EXPECT_EQ(ChildText(element, "Timeout"), c.timeout > 0 ? std::to_string(c.timeout) : "<absent>");
    Ref<IPlaylistItem> back = Read(xml);
    EXPECT_EQ(As<IURLPlaylistItem>(back)->GetURL(), c.url);
    EXPECT_EQ(back->GetXMLUTF8(ofNone), xml);
  }
}

TEST_F(URLItemsTest, URLAndTimeoutAreWrittenLastWhateverTheFilter) {
  TPlaylistItemDataFilter everything;
  for (std::uint8_t i = 0; i <= static_cast<std::uint8_t>(pidExternalID); ++i)
    everything.Include(static_cast<TPlaylistItemData>(i));
  for (const char* classID : {"Stream", "InfiniteStream"}) {
    SCOPED_TRACE(classID);
    Ref<IPlaylistItem> item = Create(classID);
    As<IStreamPlaylistItem>(item)->SetURL("http://x/y");
    As<IStreamPlaylistItem>(item)->SetTimeout(9);
    const std::vector<XMLNode> children = Element(item->GetFilteredXML(everything)).ChildNodes();
    ASSERT_GE(children.size(), 2u);
    EXPECT_EQ(children[children.size() - 2].NodeName(), "URL");
    EXPECT_EQ(children.back().NodeName(), "Timeout");
    EXPECT_EQ(children.back().Text(), "9");
  }
}

TEST_F(URLItemsTest, ATimeoutThatIsNoIntegerFailsTheLoad) {
  for (const char* classID : {"Stream", "InfiniteStream"}) {
    SCOPED_TRACE(classID);
    try {
      Read(std::string("<PlaylistItem Class=\"") + classID +
           "\"><URL>u</URL><Timeout>ten</Timeout></PlaylistItem>");
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& error) {
      EXPECT_EQ(error.Message(), "'ten' is not a valid integer value");
    }
  }
}

TEST_F(URLItemsTest, CloneAndAssignCarryURLAndTimeout) {
  for (const KindCase& kind : kKinds) {
    SCOPED_TRACE(kind.classID);
    Ref<IPlaylistItem> item = Create(kind.classID);
    As<IURLPlaylistItem>(item)->SetURL("http://host/stream");
    if (kind.stream) As<IStreamPlaylistItem>(item)->SetTimeout(12);
    item->SetTitle("Morning show");
    Ref<IPlaylistItem> clone = As<IPlaylistItem>(item->Clone());
    EXPECT_EQ(clone->GetTitle(), "Morning show");
    EXPECT_EQ(As<IURLPlaylistItem>(clone)->GetURL(), "http://host/stream");
    if (kind.stream) {
      EXPECT_EQ(As<IStreamPlaylistItem>(clone)->GetTimeout(), 12);
    }
    EXPECT_EQ(clone->GetXMLUTF8(ofNone), item->GetXMLUTF8(ofNone));
  }
  // A network file item takes the URL of a stream item; the time-out has no place in it.
  Ref<IPlaylistItem> stream = Create("Stream");
  As<IURLPlaylistItem>(stream)->SetURL("http://host/a.mp3");
  Ref<IPlaylistItem> file = Create("NetworkFile");
  file->Assign(stream);
  EXPECT_EQ(As<IURLPlaylistItem>(file)->GetURL(), "http://host/a.mp3");
}

TEST_F(URLItemsTest, TheSummaryIsTheURLWithoutItsPassword) {
  const std::string url = "http://dj:s3cret@radio.example:8000/live";
  for (const char* classID : {"Stream", "NetworkFile"}) {
    Ref<IPlaylistItem> item = Create(classID);
    As<IURLPlaylistItem>(item)->SetURL(url);
    EXPECT_EQ(item->GetSummary(), "http://dj:***@radio.example:8000/live") << classID;
  }
  Ref<TURLPlaylistItem> bare = Make<TURLPlaylistItem>(data_);
  bare->SetURL(url);
  EXPECT_EQ(bare->GetSummary(), "http://dj:***@radio.example:8000/live");
  Ref<IPlaylistItem> infinite = Create("InfiniteStream");
  As<IURLPlaylistItem>(infinite)->SetURL(url);
  EXPECT_EQ(infinite->GetSummary(), "Stream (infinite) (Stream (infinite))");
}

struct ChangeCase {
  const char* classID;
  std::uint32_t flags;
};

TEST_F(URLItemsTest, AChangedURLSendsOneChangeInEveryKind) {
  for (const ChangeCase& c : {ChangeCase{"Stream", cdPIItemData}, ChangeCase{"NetworkFile", cdPIItemData},
                              ChangeCase{"InfiniteStream", AllPlaylistItemChangedDetails}}) {
    SCOPED_TRACE(c.classID);
    Ref<IPlaylistItem> item = Create(c.classID);
    MessageRecorder recorder(data_);
    As<IURLPlaylistItem>(item)->SetURL("http://a/1");
    As<IURLPlaylistItem>(item)->SetURL("http://a/1");
    const std::vector<RecordedMessage> messages = recorder.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].name, "PLAYLISTITEM_CHANGE");
    EXPECT_EQ(messages[0].sender, item->GetObjectID());
    EXPECT_EQ(static_cast<std::uint32_t>(messages[0].params.at(0).AsInteger()), c.flags);
  }
  for (const char* classID : {"Stream", "InfiniteStream"}) {
    SCOPED_TRACE(classID);
    Ref<IStreamPlaylistItem> item = As<IStreamPlaylistItem>(Create(classID));
    MessageRecorder recorder(data_);
    item->SetTimeout(10);
    item->SetTimeout(10);
    const std::vector<RecordedMessage> messages = recorder.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(static_cast<std::uint32_t>(messages[0].params.at(0).AsInteger()),
              AllPlaylistItemChangedDetails);
  }
}

TEST_F(URLItemsTest, EachKindAsksTheDeviceForItsOwnSource) {
  struct BuildCase {
    const char* classID;
    const char* deviceBuild;
    bool slave;
  };
  for (const BuildCase& c : {BuildCase{"Stream", "URL", true}, BuildCase{"InfiniteStream", "URL", false},
                             BuildCase{"NetworkFile", "NetworkFile", false}}) {
    SCOPED_TRACE(c.classID);
    Ref<FakeAudioDevice> device = Make<FakeAudioDevice>(instance_.get());
    device->SetDefaultScript(FakeSourceScript{});
    const std::size_t factoryBuilds = audio_->Builds().size();
    Ref<IPlaylistItem> item = Create(c.classID);
    As<IURLPlaylistItem>(item)->SetURL("http://host/x");
    item->SetDuration(Seconds(90));
    Ref<IAudioSource> source = item->BuildSource(Ref<IAudioDevice>(device.get()), nullptr);

    const std::vector<FakeBuildCall> builds = device->Builds();
    ASSERT_EQ(builds.size(), 1u);
    EXPECT_EQ(builds[0].kind, c.deviceBuild);
    EXPECT_EQ(builds[0].argument, "http://host/x");
    EXPECT_EQ(builds[0].item, item->GetObjectID());
    Ref<FakeSource> fake = AsFakeSource(source);
    ASSERT_TRUE(fake);
    if (c.slave) {
      EXPECT_EQ(fake->Kind(), "Slave");
      EXPECT_EQ(fake->GetDuration(), Seconds(90));
      EXPECT_TRUE(SameObject(fake->GetItem(), item));
      const std::vector<Ref<IAudioSource>> slaves = fake->Slaves();
      ASSERT_EQ(slaves.size(), 1u);
      EXPECT_TRUE(SameObject(slaves[0], device->Sources().at(0)));
    } else {
      EXPECT_EQ(audio_->Builds().size(), factoryBuilds);
      EXPECT_TRUE(SameObject(source, device->Sources().at(0)));
    }
  }
}

TEST_F(URLItemsTest, AStreamItemEndsAfterItsDurationWhileTheStreamGoesOn) {
  MessageRecorder recorder(data_);
  Ref<IPlaylistItem> item = factory_.CreateStreamPlaylistItem();
  As<IURLPlaylistItem>(item)->SetURL("http://host/live");
  item->SetDuration(Seconds(30 * 60));
  Ref<FakeSource> source = AsFakeSource(item->BuildSource(Ref<IAudioDevice>(device_.get()), nullptr));
  ASSERT_TRUE(source);
  Ref<FakeSource> stream = device_->Sources().at(0);
  source->Start();
  source->Tick();
  stream->Tick();
  EXPECT_TRUE(stream->GetIsPlaying());
  clock_.Advance(30 * 60 * 1000 - 1);
  source->Tick();
  EXPECT_TRUE(source->GetIsPlaying());
  clock_.Advance(1);
  source->Tick();
  stream->Tick();
  EXPECT_FALSE(source->GetIsPlaying());
  EXPECT_FALSE(stream->GetIsPlaying());
  EXPECT_EQ(recorder.Count("AUDIOSOURCE_EOF", source->GetObjectID()), 1u);
}

TEST_F(URLItemsTest, DeviceErrorsDoNotShowTheURLsPassword) {
  device_->SetDefaultScript(std::nullopt);
  for (const char* classID : {"Stream", "InfiniteStream", "NetworkFile"}) {
    SCOPED_TRACE(classID);
    Ref<IPlaylistItem> item = Create(classID);
    As<IURLPlaylistItem>(item)->SetURL("http://dj:pa%24s@radio.example/live");
    try {
      item->BuildSource(Ref<IAudioDevice>(device_.get()), nullptr);
      ADD_FAILURE() << "no error";
    } catch (const Exception& error) {
      EXPECT_NE(error.Message().find("http://dj:***@radio.example/live"), std::string::npos)
          << error.Message();
      EXPECT_EQ(error.Message().find("pa%24s"), std::string::npos) << error.Message();
    }
  }
}

TEST_F(URLItemsTest, AnInlineItemLoadsItsDataOnceAndPlaysItFromMemory) {
  Ref<TTestInlineItem> item = Make<TTestInlineItem>(data_);
  EXPECT_EQ(item->GetCapabilities(), (TPlaylistItemCapabilities{picPlayable, picCueable}));
  EXPECT_FALSE(item->GetData());
  for (int i = 0; i < 2; ++i)
    item->BuildSource(Ref<IAudioDevice>(device_.get()), nullptr);
  EXPECT_EQ(item->Loads(), 1);
  const std::vector<FakeBuildCall> builds = device_->Builds();
  ASSERT_EQ(builds.size(), 2u);
  EXPECT_EQ(builds[0].kind, "Stream");
  EXPECT_EQ(builds[0].argument, std::to_string(sizeof kPayload - 1));
  // Each source reads the bytes from the start through a stream that writes nothing.
  for (const Ref<IKestrovaStream>& stream : device_->Streams()) {
    std::string bytes(sizeof kPayload - 1, '\0');
    EXPECT_EQ(stream->Read(bytes.data(), static_cast<std::int32_t>(bytes.size())),
              static_cast<std::int32_t>(bytes.size()));
    EXPECT_EQ(bytes, kPayload);
    EXPECT_EQ(dynamic_cast<TKestrovaStreamAdapter&>(*stream).Write("x", 1), 0);
  }
}

TEST_F(URLItemsTest, AnInlineItemWithoutDataFailsClearly) {
  Ref<TTestInlineItem> item = Make<TTestInlineItem>(data_);
  item->DeliverNothing();
  try {
    item->BuildSource(Ref<IAudioDevice>(device_.get()), nullptr);
    ADD_FAILURE() << "no error";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "The item holds no audio data");
  }
  EXPECT_TRUE(device_->Builds().empty());
}

TEST_F(URLItemsTest, AnInlineCloneSharesTheDataUntilItGetsItsOwn) {
  Ref<TTestInlineItem> item = Make<TTestInlineItem>(data_);
  Ref<ISharedMemory> first = MemoryOf("first");
  item->SetData(first);
  Ref<IInlinePlaylistItem> clone = As<IInlinePlaylistItem>(item->Clone());
  EXPECT_TRUE(SameObject(clone->GetData(), first));

  MessageRecorder recorder(data_);
  clone->SetData(MemoryOf("second"));
  EXPECT_TRUE(SameObject(item->GetData(), first));
  EXPECT_EQ(clone->GetData()->GetSize(), 6);
  ASSERT_EQ(recorder.Count("PLAYLISTITEM_CHANGE", clone->GetObjectID()), 1u);
  EXPECT_EQ(static_cast<std::uint32_t>(recorder.Messages().at(0).params.at(0).AsInteger()), cdPIContent);

  // The data is never written: the element is that of an item without data.
  Ref<TTestInlineItem> empty = Make<TTestInlineItem>(data_);
  empty->SetTitle(item->GetTitle());
  EXPECT_EQ(item->GetXMLUTF8(ofNone), empty->GetXMLUTF8(ofNone));
}

}  // namespace
}  // namespace kes::test

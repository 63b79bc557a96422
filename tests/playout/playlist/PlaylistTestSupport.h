#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/factory/Factory.h"
#include "core/interfaces/IPlaylistStorage.h"
#include "core/object/Exceptions.h"
#include "core/tools/StringList.h"
#include "core/tools/StringsAdapter.h"
#include "core/tools/XmlTools.h"
#include "core/types/DateTime.h"
#include "core/types/TimeValue.h"
#include "playout/playlist/Playlist.h"
#include "tests/core/model/ModelTestSupport.h"
#include "tests/support/FakePlaylistItem.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TestInstance.h"

namespace kes::test {

/// A break item for the start-time pass: not playable, class ID "Break". Any thread.
class TFakeBreakItem : public TFakePlaylistItem, public virtual IBreakPlaylistItem {
  KES_CLASS(TFakeBreakItem, TFakePlaylistItem)
 public:
  explicit TFakeBreakItem(Ref<IInstanceData> instance) : TFakePlaylistItem(std::move(instance)) {
    SetCapabilities({});
  }
};
struct TFakeBreakItem::Class : ClassOf<TFakeBreakItem, TFakePlaylistItem::Class> {
  std::string GetClassID() const override { return "Break"; }
  std::string GetClassDescription() const override { return "Break"; }
};
KES_CLASS_FUNCS(TFakeBreakItem)

/// A fake item that counts its error checks and answers `checkResult`. Any thread.
class TCheckedItem : public TFakePlaylistItem {
  KES_CLASS(TCheckedItem, TFakePlaylistItem)
 public:
  using TFakePlaylistItem::TFakePlaylistItem;
  bool ErrorCheck() override {
    ++checks;
    return checkResult;
  }
  std::atomic<int> checks{0};
  std::atomic<bool> checkResult{true};
};
KES_DEFINE_CLASS(TCheckedItem)

/// The factory class of a test storage: takes one extension (without regard to case). Any thread.
class TTestStorageClass : public TFactoryClassAdapter, public virtual IFileStorageClass {
 public:
  TTestStorageClass(const InstanceClass& cls, std::string extension)
      : TFactoryClassAdapter(cls), extension_(std::move(extension)) {}
  bool SupportsExtension(const std::string& extension) override {
    return SameTextAscii(extension, extension_);
  }
  Ref<IStrings> GetFileFilter() override { return TStringsAdapter::Create(); }

 private:
  std::string extension_;
};

/// Reads a playlist file as the "Playlist" element of an XML document. Test thread.
class TTestXMLImporter : public TInstanceObject, public virtual IPlaylistImporter {
  KES_CLASS(TTestXMLImporter, TInstanceObject)
 public:
  using TInstanceObject::TInstanceObject;
  Ref<IPlaylist> LoadPlaylist(const std::string& fileName, const Ref<IDatabase>&,
                              const Ref<IProgressIndicator>&) override {
    Ref<IPlaylist> playlist = Instance()->GetFactory()->CreatePlaylist();
    playlist->LoadFromXML(LoadXMLDocument(fileName)->DocumentElement());
    return playlist;
  }
};
KES_DEFINE_CLASS(TTestXMLImporter)

/// Writes a playlist as an XML document, atomically. Test thread.
class TTestXMLExporter : public TInstanceObject, public virtual IPlaylistExporter {
  KES_CLASS(TTestXMLExporter, TInstanceObject)
 public:
  using TInstanceObject::TInstanceObject;
  void SavePlaylist(const Ref<IPlaylist>& playlist, const std::string& fileName,
                    const Ref<IProgressIndicator>&) override {
    Ref<IXMLDocument> document = CreateXMLDocument();
    document->SetDocumentElement(playlist->SaveAsXML(document));
    SaveXMLDocumentToFile(document, fileName, ofIndent);
  }
};
KES_DEFINE_CLASS(TTestXMLExporter)

/// An exporter that always fails before writing anything. Test thread.
class TFailingExporter : public TInstanceObject, public virtual IPlaylistExporter {
  KES_CLASS(TFailingExporter, TInstanceObject)
 public:
  using TInstanceObject::TInstanceObject;
  void SavePlaylist(const Ref<IPlaylist>&, const std::string&, const Ref<IProgressIndicator>&) override {
    throw Exception("disk full");
  }
};
KES_DEFINE_CLASS(TFailingExporter)

/// A test instance whose factory holds the fake items, the three playlist classes and the test
/// storages ("kxp" read and written, "bad" fails to save). Test thread only.
class PlaylistTestBase {
 protected:
  PlaylistTestBase() {
    instance_->SetFactory(&factory_);
    RegisterFakePlaylistItems(factory_);
    factory_.RegisterClass(IPlaylistItem::IID, TFakeBreakItem::ClassRef().GetFactoryClass(), 0);
    factory_.RegisterClass(IPlaylist::IID, TPlaylist::ClassRef().GetFactoryClass(), 0);
    factory_.RegisterClass(IPlaylist::IID, TSilentPlaylist::ClassRef().GetFactoryClass(), 0);
    factory_.RegisterClass(IPlaylist::IID, TRecycleBinPlaylist::ClassRef().GetFactoryClass(), 0);
    factory_.RegisterClass(IPlaylistImporter::IID,
                           Make<TTestStorageClass>(TTestXMLImporter::ClassRef(), "kxp"), 0);
    factory_.RegisterClass(IPlaylistExporter::IID,
                           Make<TTestStorageClass>(TTestXMLExporter::ClassRef(), "kxp"), 0);
    factory_.RegisterClass(IPlaylistExporter::IID,
                           Make<TTestStorageClass>(TFailingExporter::ClassRef(), "bad"), 0);
  }
  // The dispatcher's threads read the installed clock; they stop before a test's manual clock
  // goes, whoever still holds the instance.
  ~PlaylistTestBase() {
    instance_->Dispatcher().Stop();
    instance_->SetFactory(nullptr);
  }

  Ref<TPlaylist> NewPlaylist() {
    return Ref<TPlaylist>(dynamic_cast<TPlaylist*>(factory_.CreatePlaylist().get()));
  }

  /// A fake item of `seconds` length with the title `title`.
  Ref<TFakePlaylistItem> Item(const std::string& title, double seconds,
                              TPlaylistItemCapabilities capabilities = {picPlayable, picCueable}) {
    auto item = Make<TFakePlaylistItem>(data_);
    item->SetTitle(title);
    item->SetDuration(SecondsToTimeValue(seconds));
    item->SetCapabilities(capabilities);
    return item;
  }
  static Ref<IInterface> AsEntry(const Ref<TFakePlaylistItem>& item) {
    return Ref<IInterface>(static_cast<IPlaylistItem*>(item.get()));
  }
  static std::string Titles(const Ref<TPlaylist>& playlist) {
    std::string out;
    for (std::int32_t i = 0; i < playlist->GetCount(); ++i)
      out += (i ? "," : "") + playlist->GetItem(i)->GetTitle();
    return out;
  }
  /// Observes `playlist` with a queue served in the posting thread.
  void Watch(const Ref<TPlaylist>& playlist) {
    playlist->AddObserver(instance_->Dispatcher().CreateQueue(rec_.Proc(1), true));
  }

  Ref<TestInstance> instance_ = MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
  Recorder rec_;
};

/// Whole milliseconds of a date-time, for comparisons without rounding noise.
inline std::int64_t Ms(TDateTime value) {
  return std::llround(value.Value * 86'400'000.0);
}

/// A time of day (no date).
inline TDateTime TimeOfDay(int hour, int minute, int second = 0) {
  return TDateTime((hour * 3600.0 + minute * 60.0 + second) / 86'400.0);
}

}  // namespace kes::test

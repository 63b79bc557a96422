#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/factory/Factory.h"
#include "core/messaging/MessageQueue.h"
#include "core/types/FormatSettings.h"
#include "playout/items/PlaylistItem.h"
#include "tests/support/TestInstance.h"

namespace kes::test {

/// The smallest concrete item kind: TPlaylistItem as it stands, class ID "TestItem". Any thread.
class TTestItem : public TPlaylistItem {
  KES_CLASS(TTestItem, TPlaylistItem)
 public:
  using TPlaylistItem::TPlaylistItem;
};
struct TTestItem::Class : ClassOf<TTestItem, TPlaylistItem::Class> {
  std::string GetClassID() const override { return "TestItem"; }
  std::string GetClassDescription() const override { return "Test Item"; }
};
KES_CLASS_FUNCS(TTestItem)

/// Collects the flags of every "PLAYLISTITEM_CHANGE" an item sends, through a synchronous
/// queue (the handler runs in the posting thread). Owned by the test; any thread.
class ChangeRecorder {
 public:
  ChangeRecorder(const Ref<IInstanceData>& instance, const Ref<IPlaylistItem>& item)
      : queue_(std::make_unique<TSyncMessageQueue>(instance, "ChangeRecorder")), item_(item) {
    queue_->SetHandler([this](const Ref<IBaseMessage>& message) {
      if (message->GetMessageType() != "PLAYLISTITEM_CHANGE") return;
      std::lock_guard lock(mutex_);
      flags_.push_back(static_cast<std::uint32_t>(message->GetData(0).AsInt64()));
    });
    item_->AddObserver(queue_->GetHandle());
  }
  ~ChangeRecorder() { item_->RemoveObserver(queue_->GetHandle()); }

  std::vector<std::uint32_t> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(flags_, {});
  }

 private:
  std::unique_ptr<TSyncMessageQueue> queue_;
  Ref<IPlaylistItem> item_;
  std::mutex mutex_;
  std::vector<std::uint32_t> flags_;
};

/// Installs regional formats for the test's lifetime and puts the previous ones back.
class ScopedFormatSettings {
 public:
  explicit ScopedFormatSettings(TFormatSettings settings) : saved_(*FormatSettings()) {
    SetFormatSettings(std::move(settings));
  }
  ~ScopedFormatSettings() { SetFormatSettings(saved_); }
  void Use(TFormatSettings settings) { SetFormatSettings(std::move(settings)); }

 private:
  TFormatSettings saved_;
};

/// English regional formats (the defaults of TFormatSettings, written out).
inline TFormatSettings EnglishFormats() {
  return TFormatSettings{};
}

/// German regional formats: "," decimals, "dd.mm.yyyy" dates.
inline TFormatSettings GermanFormats() {
  TFormatSettings fs;
  fs.DecimalSeparator = ",";
  fs.ThousandSeparator = ".";
  fs.DateSeparator = ".";
  fs.ShortDateFormat = "dd/mm/yyyy";
  fs.LongDateFormat = "dddd, d. mmmm yyyy";
  return fs;
}

/// A test instance with a real factory that knows TTestItem under the item category.
class ItemTestBase {
 protected:
  ItemTestBase() {
    instance_->SetFactory(&factory_);
    factory_.RegisterClass(IPlaylistItem::IID, TTestItem::ClassRef(), 0);
  }
  ~ItemTestBase() { instance_->SetFactory(nullptr); }

  Ref<TTestItem> NewItem() { return Make<TTestItem>(data_); }
  std::size_t Warnings() { return instance_->Logger().Count(lcWarning); }

  Ref<TestInstance> instance_ = MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
};

}  // namespace kes::test

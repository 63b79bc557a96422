#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/messaging/MessageQueue.h"
#include "playout/actions/ActionList.h"
#include "playout/actions/BaseAction.h"
#include "playout/items/CueableItem.h"
#include "playout/items/PlayableItem.h"
#include "playout/model/CueDataItem.h"
#include "tests/playout/item/ItemTestSupport.h"

namespace kes::test {

/// The smallest playable kind: TPlayablePlaylistItem as it stands. Any thread.
class TTestPlayableItem : public TPlayablePlaylistItem {
  KES_CLASS(TTestPlayableItem, TPlayablePlaylistItem)
 public:
  using TPlayablePlaylistItem::TPlayablePlaylistItem;
};
struct TTestPlayableItem::Class : ClassOf<TTestPlayableItem, TPlayablePlaylistItem::Class> {
  std::string GetClassID() const override { return "TestPlayable"; }
  std::string GetClassDescription() const override { return "Test Playable"; }
};
KES_CLASS_FUNCS(TTestPlayableItem)

/// The smallest cueable kind: TCueablePlaylistItem as it stands. Any thread.
class TTestCueableItem : public TCueablePlaylistItem {
  KES_CLASS(TTestCueableItem, TCueablePlaylistItem)
 public:
  using TCueablePlaylistItem::TCueablePlaylistItem;
};
struct TTestCueableItem::Class : ClassOf<TTestCueableItem, TCueablePlaylistItem::Class> {
  std::string GetClassID() const override { return "TestCueable"; }
  std::string GetClassDescription() const override { return "Test Cueable"; }
};
KES_CLASS_FUNCS(TTestCueableItem)

/// An action with a text of its own ("Text" child), class ID "TestNote"; running it does
/// nothing (the tests only store lists). Any thread.
class TTestNoteAction : public TBaseAction {
  KES_CLASS(TTestNoteAction, TBaseAction)
 public:
  using TBaseAction::TBaseAction;
  std::string Text() { return GetValue(text_); }
  void SetText(const std::string& value) { SetValue(text_, value, 1u); }

 protected:
  void DoExecute(std::int32_t, std::int32_t) override {}
  void AssignFrom(const Ref<IPersistentListItem>& item) override {
    TBaseAction::AssignFrom(item);
    if (auto* other = dynamic_cast<TTestNoteAction*>(item.get())) text_ = other->text_;
  }
  void ReadFromXML(const XMLNode& xml) override {
    TBaseAction::ReadFromXML(xml);
    text_.clear();
    for (const XMLNode& child : xml.ChildNodes())
      if (child.NodeName() == "Text") text_ = child.Text();
  }
  XMLNode WriteToXML(const Ref<IXMLDocument>& document) override {
    XMLNode element = TBaseAction::WriteToXML(document);
    if (!text_.empty()) AddXMLTextElement(element, "Text", text_);
    return element;
  }

 private:
  std::string text_;
};
KES_DEFINE_CLASS(TTestNoteAction)

/// An action with only the common fields, class ID "TestPause". Any thread.
class TTestPauseAction : public TBaseAction {
  KES_CLASS(TTestPauseAction, TBaseAction)
 public:
  using TBaseAction::TBaseAction;

 protected:
  void DoExecute(std::int32_t, std::int32_t) override {}
};
KES_DEFINE_CLASS(TTestPauseAction)

/// Collects the flags of every "PLAYLISTITEM_CHANGE" of an item and lets a test wait for one
/// that arrives from the dispatch thread. Owned by the test; any thread.
class WaitingRecorder {
 public:
  WaitingRecorder(const Ref<IInstanceData>& instance, const Ref<IPlaylistItem>& item)
      : queue_(std::make_unique<TSyncMessageQueue>(instance, "WaitingRecorder")), item_(item) {
    queue_->SetHandler([this](const Ref<IBaseMessage>& message) {
      if (message->GetMessageType() != "PLAYLISTITEM_CHANGE") return;
      {
        std::lock_guard lock(mutex_);
        flags_.push_back(static_cast<std::uint32_t>(message->GetData(0).AsInt64()));
      }
      changed_.notify_all();
    });
    item_->AddObserver(queue_->GetHandle());
  }
  ~WaitingRecorder() { item_->RemoveObserver(queue_->GetHandle()); }

  std::vector<std::uint32_t> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(flags_, {});
  }
  /// True once a message carrying every bit of `flags` has arrived (within ten seconds).
  bool WaitFor(std::uint32_t flags) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (std::uint32_t f : flags_)
        if ((f & flags) == flags) return true;
      return false;
    });
  }

 private:
  std::unique_ptr<TSyncMessageQueue> queue_;
  Ref<IPlaylistItem> item_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::uint32_t> flags_;
};

/// A test instance with a real factory that knows the test kinds, the action list, the fake
/// actions and the cue data items.
class CueableTestBase : public ItemTestBase {
 protected:
  CueableTestBase() {
    factory_.RegisterClass(IPlaylistItem::IID, TTestPlayableItem::ClassRef(), 0);
    factory_.RegisterClass(IPlaylistItem::IID, TTestCueableItem::ClassRef(), 0);
    factory_.RegisterClass(IActionList::IID, TActionList::ClassRef(), 0);
    factory_.RegisterClass(IAction::IID, TTestNoteAction::ClassRef(), 0);
    factory_.RegisterClass(IAction::IID, TTestPauseAction::ClassRef(), 0);
    factory_.RegisterClass(ICueDataItem::IID, TMarkerCueDataItem::ClassRef(), 0);
    factory_.RegisterClass(ICueDataItem::IID, TAlternativeMarkerCueDataItem::ClassRef(), 0);
    factory_.RegisterClass(ICueDataItem::IID, TTrackCueDataItem::ClassRef(), 0);
  }

  Ref<TTestPlayableItem> NewPlayable() { return Make<TTestPlayableItem>(data_); }
  Ref<TTestCueableItem> NewCueable() { return Make<TTestCueableItem>(data_); }
  Ref<IPlaylistItem> Read(const std::string& xml) { return factory_.CreatePlaylistItemFromXMLString(xml); }

  /// A list entry of an action or cue data item.
  template <class T>
  static Ref<IInterface> Entry(const Ref<T>& object) {
    return Ref<IInterface>(static_cast<IPersistentListItem*>(&*object));
  }
};

}  // namespace kes::test

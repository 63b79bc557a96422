#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/factory/Factory.h"
#include "core/interfaces/IEngine.h"
#include "core/messaging/SimpleThread.h"
#include "core/object/Exceptions.h"
#include "playout/actions/ActionList.h"
#include "playout/actions/BaseAction.h"
#include "playout/events/EventList.h"
#include "tests/support/FakeEngine.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TestInstance.h"
#include "tests/support/Wait.h"

namespace kes::test {

/// One run of a journal action: what it saw.
struct JournalEntry {
  std::string text;  // the Title after ExpandVariables
  std::int32_t playlist = 0;
  std::int32_t timeOffset = 0;
  std::string thread;  // the running thread's full name
};

/// The runs of every journal action of the process, in order. Any thread.
class ActionJournal {
 public:
  static ActionJournal& Get() {
    static ActionJournal journal;
    return journal;
  }
  void Add(JournalEntry entry) {
    {
      std::lock_guard lock(mutex_);
      entries_.push_back(std::move(entry));
    }
    added_.notify_all();
  }
  std::vector<JournalEntry> Entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const JournalEntry& e : Entries())
      texts.push_back(e.text);
    return texts;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }
  /// True once a run with `text` is noted (5 s at most).
  bool WaitForText(const std::string& text) {
    std::unique_lock lock(mutex_);
    return added_.wait_for(lock, test::kPatience, [&] {
      for (const JournalEntry& e : entries_)
        if (e.text == text) return true;
      return false;
    });
  }
  /// True once `count` runs are noted (real threads deliver them; 5 s at most).
  bool WaitForCount(std::size_t count) {
    std::unique_lock lock(mutex_);
    return added_.wait_for(lock, test::kPatience, [&] { return entries_.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable added_;
  std::vector<JournalEntry> entries_;
};

/// An action that notes each run in the journal; with a "Fail" child it raises that text after
/// noting. Any thread, as every action.
class TJournalAction : public TBaseAction {
  KES_CLASS(TJournalAction, TBaseAction)
 public:
  using TBaseAction::TBaseAction;
  void SetFailure(std::string text) {
    Updating(*this, [&] { failure_ = std::move(text); });
  }

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override {
    ActionJournal::Get().Add({ExpandVariables(GetTitle(), timeOffset), playlist, timeOffset,
                              ThreadRegistry::Name(ThreadRegistry::CurrentTid())});
    if (!failure_.empty()) throw EMessage(failure_);
  }
  void AssignFrom(const Ref<IPersistentListItem>& item) override {
    TBaseAction::AssignFrom(item);
    if (auto* other = dynamic_cast<TJournalAction*>(item.get())) failure_ = other->failure_;
  }
  void ReadFromXML(const XMLNode& xml) override {
    TBaseAction::ReadFromXML(xml);
    failure_ = xml.ChildByName("Fail").Text();
  }
  XMLNode WriteToXML(const Ref<IXMLDocument>& document) override {
    XMLNode element = TBaseAction::WriteToXML(document);
    if (!failure_.empty()) AddXMLTextElement(element, "Fail", failure_);
    return element;
  }

 private:
  std::string failure_;
};
struct TJournalAction::Class : ClassOf<TJournalAction, TBaseAction::Class> {
  std::string GetClassDescription() const override { return "Note in the journal"; }
};
KES_CLASS_FUNCS(TJournalAction)

/// A journal action that list runs skip.
class TEmergencyJournalAction : public TJournalAction, public virtual IEmergencyAction {
  KES_CLASS(TEmergencyJournalAction, TJournalAction)
 public:
  using TJournalAction::TJournalAction;
};
KES_DEFINE_CLASS(TEmergencyJournalAction)

/// An action that notes the playlist index it resolves (GetPlaybackControlIndex) as its text.
class TPlaylistProbeAction : public TBaseAction {
  KES_CLASS(TPlaylistProbeAction, TBaseAction)
 public:
  using TBaseAction::TBaseAction;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override {
    ActionJournal::Get().Add({std::to_string(GetPlaybackControlIndex(playlist)), playlist, timeOffset, ""});
  }
};
KES_DEFINE_CLASS(TPlaylistProbeAction)

/// Registers the list, event and test action classes in `factory`.
inline void RegisterActionTestClasses(IFactory& factory) {
  factory.RegisterClass(IActionList::IID, TActionList::ClassRef().GetFactoryClass(), 0);
  factory.RegisterClass(IEventList::IID, TEventList::ClassRef().GetFactoryClass(), 0);
  factory.RegisterClass(IEventListItem::IID, TEventListItem::ClassRef().GetFactoryClass(), 0);
  factory.RegisterClass(IAction::IID, TJournalAction::ClassRef().GetFactoryClass(), 0);
  factory.RegisterClass(IAction::IID, TEmergencyJournalAction::ClassRef().GetFactoryClass(), 0);
  factory.RegisterClass(IAction::IID, TPlaylistProbeAction::ClassRef().GetFactoryClass(), 0);
}

/// A test instance whose asynchronous work waits in a queue until the test runs it, so that
/// what ExecuteAsync queued can be looked at first. Test thread only.
class QueueingInstance final : public TestInstance {
 public:
  void ExecuteAsync(const Ref<IRunnable>& code) override { queued_.push_back(code); }
  std::deque<Ref<IRunnable>>& Queued() { return queued_; }
  void RunQueued() {
    while (!queued_.empty()) {
      Ref<IRunnable> code = queued_.front();
      queued_.pop_front();
      code->Run();
    }
  }

 private:
  std::deque<Ref<IRunnable>> queued_;
};

/// A queueing test instance with a real factory that knows the list, event and test action
/// classes; the journal starts empty. Test thread only.
class ActionTestBase {
 protected:
  /// `manualClock` installs a manual clock (2026-12-21 10:00:00) that outlives the instance's
  /// threads, which read the clock too.
  explicit ActionTestBase(bool manualClock = true)
      : clock_(manualClock ? std::make_unique<ManualClock>() : nullptr) {
    instance_->SetFactory(&factory_);
    RegisterActionTestClasses(factory_);
    ActionJournal::Get().Clear();
  }
  ~ActionTestBase() {
    // A delivery in progress may hold a list (and through it the instance) a little longer:
    // with the dispatcher stopped first, no thread reads the clock after it has gone.
    instance_->Dispatcher().Stop();
    instance_->SetEngine(nullptr);
    instance_->SetFactory(nullptr);
  }

  /// A journal action with `title`, made through the factory as a list would make it.
  Ref<IAction> Journal(const std::string& title, const std::string& failure = "") {
    auto action = Make<TJournalAction>(data_);
    action->SetTitle(title);
    if (!failure.empty()) action->SetFailure(failure);
    return action;
  }
  Ref<IActionList> ListOf(const std::vector<Ref<IAction>>& actions) {
    Ref<IActionList> list = factory_.CreateActionList();
    for (const Ref<IAction>& action : actions)
      list->Add(action);
    return list;
  }

  ManualClock& ManualTime() { return *clock_; }

  std::unique_ptr<ManualClock> clock_;  // first: made before and freed after the instance
  Ref<QueueingInstance> instance_ = Make<QueueingInstance>();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
};

}  // namespace kes::test

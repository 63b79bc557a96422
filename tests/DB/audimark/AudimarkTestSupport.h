#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DB/audimark/AudimarkDatabase.h"
#include "tests/DB/audimark/stub/AudimarkStubControl.h"
#include "tests/support/MessageRecorder.h"

namespace kes::test {

/// The radio IDs of the AUDIMARK_BLOCKCHANGE messages `recorder` saw from `sender`, in order.
inline std::vector<std::int32_t> BlockChanges(const MessageRecorder& recorder, TObjectID sender) {
  std::vector<std::int32_t> ids;
  for (const RecordedMessage& m : recorder.Messages())
    if (m.name == kAudimarkBlockChangeMessage && m.sender == sender && !m.params.empty())
      ids.push_back(m.params[0].AsInteger());
  return ids;
}

/// The text of the stand-in's last registration.
inline std::string LastRegisterText() {
  char text[128];
  stubLastRegisterText(text, sizeof text);
  return text;
}

/// A database on the stand-in library whose polls are quick, with the stand-in's account. Only
/// the tests' own calls connect it (the connect thread's cycle is an hour). Any thread.
class TTestAudimarkDatabase final : public TaudimarkDatabase {
  KES_CLASS(TTestAudimarkDatabase, TaudimarkDatabase)
 public:
  explicit TTestAudimarkDatabase(Ref<IInstanceData> instance) : TaudimarkDatabase(std::move(instance)) {
    SetConnectCycleMs(3'600'000);
    SetPollTiming(1, 2000);
  }
  void AfterConstruction() override {
    TaudimarkDatabase::AfterConstruction();
    SetUser("user");
    SetPassword("secret");
    SetEnabled(true);
  }
};
KES_DEFINE_CLASS(TTestAudimarkDatabase)

}  // namespace kes::test

#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/configobject/ConfigObject.h"
#include "core/configobject/ConfigObjectList.h"
#include "core/interfaces/IStreaming.h"
#include "core/module/BaseModule.h"
#include "tests/support/FakeAudio.h"

namespace kes::test {

/// A streaming connection whose caption, state and listeners the test sets. Any thread.
class FakeEncoderConnection final : public TConfigObject, public virtual IEncoderConnection {
  KES_CLASS(FakeEncoderConnection, TConfigObject)
 public:
  using TConfigObject::TConfigObject;
  void Set(std::string caption, TEncoderConnectionState state, std::int32_t listeners) {
    BeginUpdate();
    caption_ = std::move(caption);
    state_ = state;
    listeners_ = listeners;
    EndUpdate();
  }
  TEncoderConnectionState GetState() override { return GetValue(state_); }
  std::int32_t GetListeners() override { return GetValue(listeners_); }

 protected:
  std::string DoGetCaption() override { return caption_; }

 private:
  std::string caption_;
  TEncoderConnectionState state_ = ecsDisconnected;
  std::int32_t listeners_ = 0;
};
KES_DEFINE_CLASS(FakeEncoderConnection)

/// The connections of the fake encoder; SetStreamTitle records its calls. Any thread.
class FakeEncoderConnectionList final : public TConfigObjectList, public virtual IEncoderConnectionList {
  KES_CLASS(FakeEncoderConnectionList, TConfigObjectList)
 public:
  explicit FakeEncoderConnectionList(Ref<IInstanceData> instance)
      : TConfigObjectList(std::move(instance), IEncoderConnection::IID) {}
  Ref<IEncoderConnection> GetItem(std::int32_t index) override {
    return As<IEncoderConnection>(GetListItem(index));
  }
  void SetStreamTitle(const std::string& title, bool immediately) override {
    std::lock_guard lock(titlesMutex_);
    titles_.emplace_back(title, immediately);
  }
  std::vector<std::pair<std::string, bool>> Titles() {
    std::lock_guard lock(titlesMutex_);
    return titles_;
  }

 private:
  std::mutex titlesMutex_;
  std::vector<std::pair<std::string, bool>> titles_;
};
KES_DEFINE_CLASS(FakeEncoderConnectionList)

/// A streaming encoder over a fake device with a state the test sets. Any thread.
class FakeStreamingEncoder final : public FakeAudioDevice, public virtual IBassStreamingEncoder {
 public:
  FakeStreamingEncoder(IInstanceData* instance, Ref<FakeEncoderConnectionList> connections)
      : FakeAudioDevice(instance, "FakeEncoder"), connections_(std::move(connections)) {}
  TEncoderState GetState() override { return connected_ ? esConnected : esDisconnected; }
  Ref<IEncoderConnectionList> GetConnections() override { return connections_; }
  void BeginRead() override {}
  void EndRead() override {}
  std::atomic<bool> connected_{false};

 private:
  Ref<FakeEncoderConnectionList> connections_;
};

/// The streaming module that FindModule finds; owns the fake encoder. Main thread.
class TFakeStreamingModule final : public TBaseModule, public virtual IBassStreamingModule {
  KES_CLASS(TFakeStreamingModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;
  Ref<IBassStreamingEncoder> GetEncoder() override { return encoder_; }
  void SetEncoder(Ref<IBassStreamingEncoder> encoder) { encoder_ = std::move(encoder); }

 private:
  Ref<IBassStreamingEncoder> encoder_;
};
KES_DEFINE_CLASS(TFakeStreamingModule)

}  // namespace kes::test

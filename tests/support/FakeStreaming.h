/*
 * Gives tests a streaming module, encoder and connections that open no network connection and
 * encode nothing. A test creates a connection list, passes it to the encoder's constructor and
 * hands the encoder to the module through SetEncoder; code under test then walks from module to
 * encoder to connections through the interfaces. What it reads there is a fixed constant or a
 * value that was stored earlier. Stream titles sent to the list are recorded for the test to read
 * back. Connection fields go through the config object's update and read helpers, while list and
 * encoder use atomics and a mutex.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "audio/dsp/IBassDSPPlugin.h"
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
  // All three fields change between one BeginUpdate and EndUpdate, as a single update. State and
  // listener count have no other writer, because the interface offers only getters for them.
  void Set(std::string caption, TEncoderConnectionState state, std::int32_t listeners) {
    BeginUpdate();
    caption_ = std::move(caption);
    state_ = state;
    listeners_ = listeners;
    EndUpdate();
  }
  HSTREAM GetStream() override { return GetValue(stream_); }
  void SetStream(HSTREAM value) override { SetValue(stream_, value, 1); }
  std::string GetCustomCaption() override { return GetStringValue(caption_); }
  void SetCustomCaption(const std::string& value) override { SetValue(caption_, value, 1); }
  TEncoderConnectionState GetState() override { return GetValue(state_); }
  std::int32_t GetListeners() override { return GetValue(listeners_); }
  // A title sent to a single connection is dropped; only the list's SetStreamTitle keeps a record.
  void SetStreamTitle(const std::string&, bool) override {}
  void ItemStarted(const Ref<IPlaylistItem>&) override {}

 protected:
  // Caption and custom caption share caption_, so Set and SetCustomCaption change both.
  std::string DoGetCaption() override { return caption_; }

 private:
  std::string caption_;
  TEncoderConnectionState state_ = ecsDisconnected;
  std::int32_t listeners_ = 0;
  HSTREAM stream_ = 0;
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
  HSTREAM GetStream() override { return stream_; }
  void SetStream(HSTREAM value) override { stream_ = value; }
  void ItemStarted(const Ref<IPlaylistItem>&) override {}
  // Appends title and flag as one pair, so repeated titles stay visible as separate entries in
  // call order.
  void SetStreamTitle(const std::string& title, bool immediately) override {
    std::lock_guard lock(titlesMutex_);
    titles_.emplace_back(title, immediately);
  }
  // Returns a copy made under the lock, so the caller can walk through it while other threads go
  // on recording.
  std::vector<std::pair<std::string, bool>> Titles() {
    std::lock_guard lock(titlesMutex_);
    return titles_;
  }

 private:
  std::atomic<HSTREAM> stream_{0};
  std::mutex titlesMutex_;
  std::vector<std::pair<std::string, bool>> titles_;
};
KES_DEFINE_CLASS(FakeEncoderConnectionList)

/// A streaming encoder over a fake device with a state the test sets. Any thread.
class FakeStreamingEncoder final : public FakeAudioDevice, public virtual IBassStreamingEncoder {
 public:
  FakeStreamingEncoder(IInstanceData* instance, Ref<FakeEncoderConnectionList> connections)
      : FakeAudioDevice(instance, "FakeEncoder"), connections_(std::move(connections)) {}
  // From here to SetOptions the getters answer constants and the setters ignore their argument:
  // after SetSamplerate(48000) this still answers 44100.
  std::int32_t GetSamplerate() override { return 44100; }
  void SetSamplerate(std::int32_t) override {}
  std::int32_t GetBufferSize() override { return 0; }
  void SetBufferSize(std::int32_t) override {}
  std::int32_t GetRecordDevice() override { return -1; }
  void SetRecordDevice(std::int32_t) override {}
  bool GetLiveFeedEnabled() override { return false; }
  void SetLiveFeedEnabled(bool) override {}
  bool GetLocalOutputEnabled() override { return false; }
  void SetLocalOutputEnabled(bool) override {}
  std::int32_t GetPlaybackDevice() override { return -1; }
  void SetPlaybackDevice(std::int32_t) override {}
  std::int32_t GetPlaybackSpeakers() override { return 0; }
  void SetPlaybackSpeakers(std::int32_t) override {}
  TEncoderOptions GetOptions() override { return {}; }
  void SetOptions(TEncoderOptions) override {}
  // Derived from connected_ alone, so only two states occur. The connections keep their own
  // states: Connect does not alter them, and a test sets those through Set.
  TEncoderState GetState() override { return connected_ ? esConnected : esDisconnected; }
  void Connect(bool) override { connected_ = true; }
  void Disconnect() override { connected_ = false; }
  void GetLevel(float& left, float& right) override { left = right = -999.0f; }
  Ref<IEncoderConnectionList> GetConnections() override { return connections_; }
  // There is no plugin list here, so callers receive a null reference rather than an empty list.
  Ref<IBassDSPPluginList> GetDSPPlugins() override { return nullptr; }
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
  // Nothing in the module creates an encoder; the test has to hand one over before code under test
  // asks for it.
  void SetEncoder(Ref<IBassStreamingEncoder> encoder) { encoder_ = std::move(encoder); }

 private:
  Ref<IBassStreamingEncoder> encoder_;
};
KES_DEFINE_CLASS(TFakeStreamingModule)

}  // namespace kes::test

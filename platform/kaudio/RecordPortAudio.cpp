/*
 * Lists PortAudio's input devices at construction and opens callback streams that feed a
 * RecordSink. The control thread and PortAudio's threads share an Input's state through three
 * atomics: the sink, a flag for a wanted stop, and a flag for a lost device. open() creates the
 * Input before the stream, because its address is the callback's user data, then binds the handle.
 */
#include "RecordPortAudio.h"

#include <portaudio.h>

#include <algorithm>
#include <atomic>

#include "Log.h"
#include "Realtime.h"

namespace kaudio {

/// One open PortAudio input stream. The callback reads the sink through an atomic so that it
/// sees nothing before start() and nothing after stop().
class RecordPortAudio::Input final : public RecordInput {
 public:
  Input(int rate, int channels) : rate_(rate), channels_(channels) {}
  ~Input() override {
    stop();
    // The handle is null when Pa_OpenStream failed and open() throws before bind(); there is
    // nothing to close then.
    if (stream_) Pa_CloseStream(stream_);
  }
  void bind(PaStream* stream) {
    stream_ = stream;
    // PortAudio accepts this callback only while the stream is stopped, so it is set here, ahead
    // of any start().
    Pa_SetStreamFinishedCallback(stream_, &Input::finished);
  }

  int rate() const override { return rate_; }
  int channels() const override { return channels_; }
  void start(RecordSink& sink) override {
    // Stored before the stream starts, because the first callback can run before Pa_StartStream
    // returns and its frames would be dropped.
    sink_.store(&sink, std::memory_order_release);
    stopping_.store(false);
    const PaError err = Pa_StartStream(stream_);
    if (err != paNoError) {
      sink_.store(nullptr);
      throw Error(Err::Start, std::string("Pa_StartStream: ") + Pa_GetErrorText(err));
    }
    started_ = true;
  }
  void stop() override {
    // Set before Pa_StopStream, since finished() also runs for a requested stop and would
    // otherwise report the device as lost.
    stopping_.store(true);
    if (started_) Pa_StopStream(stream_);
    started_ = false;
    // Cleared only after Pa_StopStream has returned, when no callback is running, so the caller
    // may then destroy the sink.
    sink_.store(nullptr, std::memory_order_release);
  }
  bool failed() const noexcept override { return failed_.load(std::memory_order_acquire); }

  static int callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags, void* user) {
    rt::Scope realtime;
    auto* self = static_cast<Input*>(user);
    RecordSink* sink = self->sink_.load(std::memory_order_acquire);
    // PortAudio may pass a null `input`; such a buffer is skipped. The cast matches the paFloat32
    // format asked for in open().
    if (sink && input) sink->capture(static_cast<const float*>(input), Frames(frames));
    return paContinue;
  }
  /// PortAudio ends a stream by itself only when the device or server went away.
  static void finished(void* user) {
    auto* self = static_cast<Input*>(user);
    // Once set, failed_ stays set: neither start() nor stop() clears it, so a lost input has to be
    // opened anew.
    if (!self->stopping_.load()) self->failed_.store(true, std::memory_order_release);
  }

 private:
  PaStream* stream_ = nullptr;
  const int rate_, channels_;
  bool started_ = false;
  std::atomic<RecordSink*> sink_{nullptr};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> failed_{false};
};

RecordPortAudio::RecordPortAudio(int framesPerBuffer) : framesPerBuffer_(framesPerBuffer) {
  routeLibraryMessages();
  if (Pa_Initialize() != paNoError) throw Error(Err::Driver, "Pa_Initialize failed");
  const int count = Pa_GetDeviceCount();
  for (int i = 0; i < count; ++i) {
    const PaDeviceInfo* d = Pa_GetDeviceInfo(i);
    // Output-only devices are left out, so positions in infos_ differ from PortAudio's numbers;
    // paIndex_ grows in step with infos_ and maps them back.
    if (!d || d->maxInputChannels <= 0) continue;
    const PaHostApiInfo* api = Pa_GetHostApiInfo(d->hostApi);
    RecordDeviceInfo info;
    info.name = std::string(api ? api->name : "?") + ": " + d->name;
    info.backend = name();
    info.inputs = d->maxInputChannels;
    info.defaultRate = int(d->defaultSampleRate);
    info.isDefault = i == Pa_GetDefaultInputDevice();
    infos_.push_back(info);
    paIndex_.push_back(i);
  }
}

RecordPortAudio::~RecordPortAudio() {
  // Matches the constructor's Pa_Initialize; PortAudio counts these calls, so another user of the
  // library in the process keeps it running. Inputs must be destroyed first.
  Pa_Terminate();
}

std::unique_ptr<RecordInput> RecordPortAudio::open(int index, int rate, int channels, const RecordTiming&) {
  if (index < 0 || index >= int(paIndex_.size())) throw Error(Err::Device, "no such PortAudio input");
  const int pa = paIndex_[std::size_t(index)];
  const PaDeviceInfo* d = Pa_GetDeviceInfo(pa);
  if (!d || d->maxInputChannels <= 0) throw Error(Err::Device, "the PortAudio input is gone");
  PaStreamParameters in{};
  in.device = pa;
  // Asking for 2 channels of a mono input gives 1, and asking for 0 gives 1 as well; the caller
  // learns the result from channels().
  in.channelCount = std::clamp(channels, 1, d->maxInputChannels);
  in.sampleFormat = paFloat32;
  in.suggestedLatency = d->defaultLowInputLatency;
  int useRate = rate > 0 ? rate : int(d->defaultSampleRate);
  // Falls back to the device's own rate when the wanted one is refused; the Input reports the rate
  // in use through rate().
  if (Pa_IsFormatSupported(&in, nullptr, useRate) != paFormatIsSupported) useRate = int(d->defaultSampleRate);
  auto input = std::make_unique<Input>(useRate, in.channelCount);
  PaStream* handle = nullptr;
  const PaError err = Pa_OpenStream(&handle, &in, nullptr, useRate, unsigned(framesPerBuffer_), paNoFlag,
                                    &Input::callback, input.get());
  if (err != paNoError) throw Error(Err::Init, std::string("Pa_OpenStream: ") + Pa_GetErrorText(err));
  input->bind(handle);
  return input;
}

}  // namespace kaudio

/*
 * Lists PortAudio's output devices once, at construction, and opens callback streams on them.
 * open() builds the Stream wrapper first, hands its address to PortAudio as the callback's user
 * data, and binds the returned handle afterwards; no audio flows until start(). From then on
 * PortAudio calls Stream::callback() for each buffer, which passes it on to the DeviceSink. Device
 * numbers given to open() are 1-based positions in the filtered list, translated through paIndex_.
 */
#include "PortAudioBackend.h"

#include <portaudio.h>

#include <cmath>

#include "Log.h"

namespace kaudio {

class PortAudioBackend::Stream final : public BackendStream {
 public:
  Stream(PaStream* stream, int rate, int channels, Frames buffer, DeviceSink& sink)
      : stream_(stream), rate_(rate), channels_(channels), buffer_(buffer), sink_(sink) {}
  // Stopping comes first so that no callback still uses this object or its sink while the stream
  // is closed.
  ~Stream() override {
    stop();
    Pa_CloseStream(stream_);
  }
  void start() override {
    if (Pa_StartStream(stream_) != paNoError) throw Error(Err::Start, "Pa_StartStream failed");
    started_ = true;
  }
  void stop() override {
    // Pa_StopStream returns only after the pending buffers have played. The flag makes a second
    // stop() do nothing, so the destructor may follow an explicit stop().
    if (started_) Pa_StopStream(stream_);
    started_ = false;
  }
  int rate() const override { return rate_; }
  int channels() const override { return channels_; }
  Frames bufferFrames() const override { return buffer_; }
  Frames latencyFrames() const override {
    const PaStreamInfo* info = Pa_GetStreamInfo(stream_);
    // PortAudio gives the latency in seconds, so 0.01 s at 44100 becomes 441 frames; without
    // stream info the latency counts as 0.
    return info ? Frames(std::llround(info->outputLatency * rate_)) : 0;
  }
  void bind(PaStream* stream) { stream_ = stream; }

  static int callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags, void* user) {
    auto* self = static_cast<Stream*>(user);
    // The cast relies on open() asking for paFloat32 without the non-interleaved flag, which makes
    // `output` one interleaved float buffer.
    self->sink_.render(static_cast<float*>(output), Frames(frames));
    return paContinue;
  }

 private:
  PaStream* stream_;
  int rate_, channels_;
  Frames buffer_;
  DeviceSink& sink_;
  bool started_ = false;
};

PortAudioBackend::PortAudioBackend(int framesPerBuffer) : framesPerBuffer_(framesPerBuffer) {
  routeLibraryMessages();
  if (Pa_Initialize() != paNoError) throw Error(Err::Driver, "Pa_Initialize failed");
  // On error the count is negative; the loop then makes no pass and the device list stays empty.
  const int count = Pa_GetDeviceCount();
  for (int i = 0; i < count; ++i) {
    const PaDeviceInfo* d = Pa_GetDeviceInfo(i);
    // Skipping input-only devices shifts the numbering, hence paIndex_. If PortAudio's device 0
    // has no outputs and device 1 has some, open(1) reads paIndex_[0], which is 1.
    if (!d || d->maxOutputChannels <= 0) continue;
    const PaHostApiInfo* api = Pa_GetHostApiInfo(d->hostApi);
    DeviceInfo info;
    info.name = std::string(api ? api->name : "?") + ": " + d->name;
    info.backend = "portaudio";
    info.outputs = d->maxOutputChannels;
    info.defaultRate = int(d->defaultSampleRate);
    info.latencyMs = int(d->defaultLowOutputLatency * 1000);
    info.isDefault = i == Pa_GetDefaultOutputDevice();
    infos_.push_back(info);
    paIndex_.push_back(i);
  }
}

PortAudioBackend::~PortAudioBackend() {
  // Balances the Pa_Initialize of the constructor. Streams must be destroyed before the backend,
  // since the last Pa_Terminate closes those still open and leaves their handles dangling.
  Pa_Terminate();
}

std::vector<DeviceInfo> PortAudioBackend::devices() {
  return infos_;
}

std::unique_ptr<BackendStream> PortAudioBackend::open(int index, int rate, int channels, DeviceSink& sink) {
  if (index < 1 || index > int(paIndex_.size())) throw Error(Err::Device, "no such PortAudio device");
  const int pa = paIndex_[std::size_t(index - 1)];
  const PaDeviceInfo* d = Pa_GetDeviceInfo(pa);
  PaStreamParameters out{};
  out.device = pa;
  out.channelCount = channels > 0 ? channels : d->maxOutputChannels;
  out.sampleFormat = paFloat32;
  out.suggestedLatency = d->defaultLowOutputLatency;
  // A JACK server fixes its rate: fall back to the device's own rate when ours is refused.
  int useRate = rate > 0 ? rate : int(d->defaultSampleRate);
  if (Pa_IsFormatSupported(nullptr, &out, useRate) != paFormatIsSupported)
    useRate = int(d->defaultSampleRate);
  // The stream carries the rate actually used, so callers must read rate() instead of assuming the
  // one they asked for.
  auto stream = std::make_unique<Stream>(nullptr, useRate, out.channelCount, framesPerBuffer_, sink);
  PaStream* handle = nullptr;
  const PaError err = Pa_OpenStream(&handle, nullptr, &out, useRate, unsigned(framesPerBuffer_), paNoFlag,
                                    &Stream::callback, stream.get());
  if (err != paNoError) throw Error(Err::Init, std::string("Pa_OpenStream: ") + Pa_GetErrorText(err));
  stream->bind(handle);
  return stream;
}

}  // namespace kaudio

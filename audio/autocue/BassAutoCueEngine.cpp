/*
 * Finds cue points by comparing sample magnitudes with level thresholds. PerformAutoCueSelective
 * merges the requested types with the module's settings into a request, Analyse decodes the file
 * and returns times, and the item is then updated from that result. Analyse works from its request
 * alone and never sees the item. Buffer size and seek mode are copied once at construction, while
 * enabled flags, thresholds and the fade limit are read again for each run, so changes to those
 * take effect on the next item.
 */
#include "audio/autocue/BassAutoCueEngine.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "audio/BaseBassSource.h"
#include "audio/BassHelpers.h"
#include "core/model/UpdateObject.h"
#include "core/tools/ModelTools.h"
#include "core/types/Numbers.h"

namespace kes {

namespace {

/// Reads up to `frames` frames at the stream's position into `buffer`; fewer only at the end.
kaudio::Frames ReadFrames(kaudio::FileStream& stream, float* buffer, kaudio::Frames frames, int channels) {
  // A read may deliver less than asked, so it is repeated until the buffer is full or nothing more
  // comes. Samples are interleaved: with 2 channels, 4096 samples are 2048 frames, and the write
  // position advances by got * channels.
  kaudio::Frames got = 0;
  while (got < frames) {
    const std::int64_t samples = stream.read(
        std::span<float>(buffer + got * channels, static_cast<std::size_t>((frames - got) * channels)));
    if (samples <= 0) break;
    got += samples / channels;
  }
  return got;
}

}  // namespace

TBassAutoCueEngine::TBassAutoCueEngine(Ref<IInstanceData> instance) : TBaseAudioDevice(std::move(instance)) {
  module_ = As<IAutoCueModule>(FindModule(Instance(), IAutoCueModule::IID, true));
  // These two settings are not part of IAutoCueModule, so they need the concrete class; with
  // another implementation the member defaults remain.
  if (auto* own = dynamic_cast<TAutoCueModule*>(module_.get())) {
    bufferSamples_ = own->GetBufferSize();
    setPos_ = own->GetSetPos();
  }
}

void TBassAutoCueEngine::PerformAutoCue(const Ref<IFilePlaylistItem>& item) {
  PerformAutoCueSelective(item, {ptCueIn, ptFadeOut, ptCueOut});
}

void TBassAutoCueEngine::PerformAutoCueSelective(const Ref<IFilePlaylistItem>& item,
                                                 TCuePositionTypes types) {
  if (!item) return;
  TAutoCueRequest request;
  // A point is searched when it is both enabled in the module and asked for by the caller.
  request.cueIn = module_->GetEnabled(ptCueIn) && types.Contains(ptCueIn);
  request.fadeOut = module_->GetEnabled(ptFadeOut) && types.Contains(ptFadeOut);
  request.cueOut = module_->GetEnabled(ptCueOut) && types.Contains(ptCueOut);
  request.cueInThreshold = module_->GetThreshold(ptCueIn);
  request.fadeOutThreshold = module_->GetThreshold(ptFadeOut);
  request.cueOutThreshold = module_->GetThreshold(ptCueOut);
  request.maxFadeLength = module_->GetMaxFadeLength();
  request.bufferSamples = bufferSamples_;
  request.setPos = setPos_;
  // The file is decoded before the item is entered: a deck or the playlist view reading the
  // item must not wait for the decoder.
  const TAutoCueResult result = Analyse(item->GetFilename(), request);
  Updating(*item, [&] {
    if (types.Contains(ptCueIn)) item->SetCuePosition(ptCueIn, result.cueIn);
    if (types.Contains(ptFadeOut)) item->SetCuePosition(ptFadeOut, result.fadeOut);
    if (types.Contains(ptCueOut)) item->SetCuePosition(ptCueOut, result.cueOut);
  });
}

TAutoCueResult TBassAutoCueEngine::Analyse(const std::string& fileName, const TAutoCueRequest& request) {
  TAutoCueResult result;
  // With nothing to search, neither the device nor the file is touched.
  if (!request.cueIn && !request.fadeOut && !request.cueOut) return result;
  // Declared before the stream, so that unwinding after an exception also destroys the stream
  // first and the hold last.
  Ref<TBassDeviceLocker> locker = Make<TBassDeviceLocker>(Instance(), 0);
  std::shared_ptr<kaudio::FileStream> stream;
  try {
    const std::uint32_t flags = kaudio::Decode | kaudio::Float | (request.setPos ? kaudio::Prescan : 0u);
    stream = GetBassEngine(Instance()).openFile(fileName, flags, 0, 0);
  } catch (const kaudio::Error& error) {
    RaiseBassError(error.code());
  }
  // At least 1, because the channel count is a divisor below.
  const int channels = std::max(1, stream->format().channels);
  const std::int32_t rate = stream->format().rate;
  // The setting counts samples over all channels: 262144 gives 131072 frames in stereo. It is
  // clamped here as well, since a caller may fill the request itself.
  const kaudio::Frames bufferFrames = std::max<kaudio::Frames>(
      1, std::clamp(request.bufferSamples, TAutoCueModule::kMinBufferSize, TAutoCueModule::kMaxBufferSize) /
             channels);
  std::vector<float> buffer(static_cast<std::size_t>(bufferFrames * channels));
  // Converted once, so that the sample loops compare plain magnitudes.
  const float cueInLevel = DBToFactor(static_cast<float>(request.cueInThreshold));
  const float fadeOutLevel = DBToFactor(static_cast<float>(request.fadeOutThreshold));
  const float cueOutLevel = DBToFactor(static_cast<float>(request.cueOutThreshold));

  // Forward: the frame of the first loud sample. Each sample's frame comes from its chunk's
  // start and its index, so a short read cannot shift the result.
  if (request.cueIn) {
    kaudio::Frames chunkStart = 0;
    bool found = false;
    while (!found) {
      const kaudio::Frames got = ReadFrames(*stream, buffer.data(), bufferFrames, channels);
      // The end of the file without a loud sample leaves Cue In at 0.
      if (got <= 0) break;
      const std::size_t samples = static_cast<std::size_t>(got * channels);
      for (std::size_t i = 0; i < samples; ++i) {
        if (std::fabs(buffer[i]) > cueInLevel) {
          // The division maps an interleaved index to its frame: in stereo, index 5 of the chunk
          // starting at frame 131072 is frame 131074. A loud sample in any channel counts.
          result.cueIn = FramesToTimeValue(chunkStart + static_cast<kaudio::Frames>(i) / channels, rate);
          found = true;
          break;
        }
      }
      chunkStart += got;
    }
  }

  // Backward from the end: a point is the end of the frame that holds the last loud sample.
  if (request.fadeOut || request.cueOut) {
    // Each search has its own flag, because a quiet tail can settle Cue Out while Fade Out still
    // has to be looked for in earlier chunks.
    bool fadeSearched = request.fadeOut;
    bool cueOutSearched = request.cueOut;
    // An unknown length counts as 0, which skips the backward search and leaves its points at 0.
    kaudio::Frames remaining = stream->length().value_or(0);
    while ((fadeSearched || cueOutSearched) && remaining > 0) {
      // The chunk nearest the start takes what is left: 300000 frames with a 131072 frame buffer
      // are read from 168928, 37856 and 0, the last read being 37856 frames long.
      const kaudio::Frames chunk = std::min(remaining, bufferFrames);
      remaining -= chunk;
      stream->setPosition(remaining);
      const kaudio::Frames got = ReadFrames(*stream, buffer.data(), chunk, channels);
      if (got <= 0) break;
      // The decrement sits in the condition, so index 0 is still examined and the unsigned counter
      // is never tested below zero.
      for (std::size_t i = static_cast<std::size_t>(got * channels); i-- > 0;) {
        const float magnitude = std::fabs(buffer[i]);
        // One past the sample's frame: in stereo, index 7 of the chunk at 168928 gives 168928 + 3
        // + 1 = 168932.
        const kaudio::Frames after = remaining + static_cast<kaudio::Frames>(i) / channels + 1;
        if (fadeSearched && magnitude > fadeOutLevel) {
          result.fadeOut = FramesToTimeValue(after, rate);
          fadeSearched = false;
        }
        if (cueOutSearched && magnitude > cueOutLevel) {
          result.cueOut = FramesToTimeValue(after, rate);
          cueOutSearched = false;
        }
        if (!fadeSearched && !cueOutSearched) break;
      }
    }
  }
  // The stream goes before the device hold.
  stream.reset();

  // The limit needs both points from this run. With Fade Out at 200 s, Cue Out at 230 s and a
  // limit of 10 s, Cue Out moves to 210 s.
  if (request.fadeOut && request.cueOut && request.maxFadeLength > 0 &&
      result.cueOut - result.fadeOut > request.maxFadeLength)
    result.cueOut = result.fadeOut + request.maxFadeLength;
  return result;
}

}  // namespace kes

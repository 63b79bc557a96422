#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IPlaylist.h"
#include "core/types/KestrovaEnums.h"

/// The mixdown's profiles, encoder command line, rendered lengths, track offsets and cue sheet.
/// Qt-free and pure unless a function reads a playlist (which guards itself); any thread.
namespace kes::gui {

/// One output profile: a name, the output's extension (without dot) and the encoder's command
/// line, in which every "$FILENAME" stands for the output file (empty: the internal WAV writer).
struct MixdownProfile {
  std::string name;
  std::string extension;
  std::string commandLine;
  bool operator==(const MixdownProfile&) const = default;
};

/// The built-in first profile: "WAV (various formats)" (translated), "wav", no command line.
MixdownProfile BuiltinWavProfile();
/// The configured profiles of category "mixdown", sections "Profile0", "Profile1", ... up to
/// the first without a name.
std::vector<MixdownProfile> ReadMixdownProfiles(IConfiguration& config);

/// `argument` quoted so that the Windows quoting rules (SplitCommandLine) give it back whole.
std::string QuoteCommandLineArgument(const std::string& argument);
/// The profile's line split into arguments, "$FILENAME" replaced in each by `fileName`, joined
/// again with quoting: the engine's split gives back exactly those arguments, whatever blanks,
/// quotes or shell characters the file name holds. Empty stays empty.
std::string EncoderCommandLine(const std::string& profileLine, const std::string& fileName);

/// The save dialog's filter and default extension of a profile (`wav`: the built-in one).
std::string MixdownSaveFilter(const MixdownProfile& profile, bool wav);

/// The cue points that bound how much of an item is rendered (0: not set).
struct RenderFacts {
  TTimeValue duration = 0, cueIn = 0, startNext = 0, fadeOut = 0, cueOut = 0;
};
/// The end (duration limited by start-next, fade-out and cue-out where above 0) less cue-in,
/// at least 0.
TTimeValue RenderedLength(const RenderFacts& facts);
/// How long a source renders: the smaller of cue-out (when above 0) and the source's duration,
/// less cue-in, at least 0.
TTimeValue RenderDuration(TTimeValue cueOut, TTimeValue sourceDuration, TTimeValue cueIn);
/// The progress bar's value (0..10000) for `position` of `duration`.
int MixdownProgress(TTimeValue position, TTimeValue duration);

/// One item of a mixed container as the cue sheet needs it.
struct CueTrack {
  std::string title;
  std::string performer;
  TPlaylistItemType type = pitUnknown;
  TTimeValue length = 0;  ///< its rendered length
};
/// The items of `playlist` in order, read under its read section.
std::vector<CueTrack> CueTracksOf(const Ref<IPlaylist>& playlist);
/// "MM:SS:FF" of an offset: whole minutes (beyond 59 too), seconds, frames of 1/75 s (truncated).
std::string CueIndexText(TTimeValue offset);
/// The cue sheet's file type: the extension in upper case, "WAVE" for "wav".
std::string CueFileType(const std::string& fileName);
/// The cue sheet of `fileName`: a TRACK for each track whose type is in `types`, numbered from
/// 01, at the sum of the lengths of every track before it (listed or not). Double quotes in
/// titles and performers are written as single quotes.
std::string CueSheetText(const std::string& fileName, const std::vector<CueTrack>& tracks,
                         TPlaylistItemTypes types);
/// The cue sheet's name: the whole output name with ".cue" appended.
std::string CueSheetFileName(const std::string& fileName);

}  // namespace kes::gui

/*
 * Holds the window-free logic of the mixdown: reading encoder profiles, building encoder command
 * lines, and working out lengths, progress and cue sheet text. For a cue sheet, CueTracksOf()
 * reduces the playlist to titles and rendered lengths, and CueSheetText() adds these lengths up
 * into start times. The functions keep no state between calls.
 */
#include "gui/mixdown/MixdownPresenter.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "core/i18n/Translation.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/tools/CmdLine.h"
#include "core/tools/ContainerTools.h"

namespace kes::gui {

namespace {

constexpr std::string_view kFileNameToken = "$FILENAME";

std::string ReplaceAll(std::string text, std::string_view what, const std::string& with) {
  std::size_t at = 0;
  while ((at = text.find(what, at)) != std::string::npos) {
    text.replace(at, what.size(), with);
    // Steps over the inserted text. Without this a file name that itself contains the token would
    // be replaced again without end.
    at += with.size();
  }
  return text;
}

// Cue sheet fields are enclosed in double quotes, so a quote inside a title would end the field
// early.
std::string NoDoubleQuotes(std::string text) {
  std::replace(text.begin(), text.end(), '"', '\'');
  return text;
}

}  // namespace

MixdownProfile BuiltinWavProfile() {
  return {Tr("WAV (various formats)"), "wav", ""};
}

std::vector<MixdownProfile> ReadMixdownProfiles(IConfiguration& config) {
  std::vector<MixdownProfile> profiles;
  for (int i = 0;; ++i) {
    const std::string section = "Profile" + std::to_string(i);
    MixdownProfile profile;
    profile.name = config.ReadString(ccMixdown, section, "Name", "");
    // The first section without a name ends the list: with Profile0, Profile1 and Profile3
    // present, Profile3 is not read.
    if (profile.name.empty()) break;
    profile.extension = config.ReadString(ccMixdown, section, "Extension", "");
    profile.commandLine = config.ReadString(ccMixdown, section, "Commandline", "");
    profiles.push_back(std::move(profile));
  }
  return profiles;
}

std::string QuoteCommandLineArgument(const std::string& argument) {
  // An empty argument needs quotes too, or it would vanish from the command line.
  const bool plain = !argument.empty() && std::none_of(argument.begin(), argument.end(), [](char c) {
    return static_cast<unsigned char>(c) <= 32 || c == '"';
  });
  if (plain) return argument;
  // Backslashes count only before a quote: 2n before the closing quote, 2n+1 before a literal one.
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // One backslash before a quote becomes three: two stand for the backslash, the third escapes
      // the quote.
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

std::string EncoderCommandLine(const std::string& profileLine, const std::string& fileName) {
  std::string line;
  // The line is split before the name is put in, so a name with blanks stays one argument: enc -
  // $FILENAME with a b.mp3 gives enc - "a b.mp3".
  for (const std::string& argument : SplitCommandLine(profileLine)) {
    if (!line.empty()) line += ' ';
    line += QuoteCommandLineArgument(ReplaceAll(argument, kFileNameToken, fileName));
  }
  return line;
}

std::string MixdownSaveFilter(const MixdownProfile& profile, bool wav) {
  if (wav) return "WAV (*.wav)|*.wav";
  return profile.name + " (*." + profile.extension + ")|*." + profile.extension;
}

// The earliest limit that is set ends the item; zero or less counts as not set. Duration 200,
// start-next 180, fade-out 190, no cue-out and cue-in 5 give 175.
TTimeValue RenderedLength(const RenderFacts& f) {
  TTimeValue end = f.duration;
  for (TTimeValue limit : {f.startNext, f.fadeOut, f.cueOut})
    if (limit > 0) end = std::min(end, limit);
  return std::max<TTimeValue>(0, end - f.cueIn);
}

// Unlike RenderedLength(), only cue-out shortens the item here: no cue-out, source 200 and cue-in
// 5 give 195.
TTimeValue RenderDuration(TTimeValue cueOut, TTimeValue sourceDuration, TTimeValue cueIn) {
  const TTimeValue end = cueOut > 0 ? std::min(cueOut, sourceDuration) : sourceDuration;
  return std::max<TTimeValue>(0, end - cueIn);
}

int MixdownProgress(TTimeValue position, TTimeValue duration) {
  // Also guards the division below against a zero duration.
  if (duration <= 0) return 0;
  const double share = static_cast<double>(std::max<TTimeValue>(0, position)) / static_cast<double>(duration);
  // 5 s of 20 s gives 2500; a position past the end stays at 10000.
  return static_cast<int>(std::min(10000.0, share * 10000.0));
}

std::vector<CueTrack> CueTracksOf(const Ref<IPlaylist>& playlist) {
  std::vector<CueTrack> tracks;
  for (const Ref<IPlaylistItem>& item : PlaylistItemsSnapshot(playlist)) {
    RenderFacts facts;
    facts.duration = item->GetDuration();
    facts.cueIn = item->GetCuePosition(ptCueIn);
    facts.startNext = item->GetCuePosition(ptStartNext);
    facts.fadeOut = item->GetCuePosition(ptFadeOut);
    facts.cueOut = item->GetCuePosition(ptCueOut);
    tracks.push_back(
        {item->GetTitle(), item->GetArtistsString(), item->GetItemType(), RenderedLength(facts)});
  }
  return tracks;
}

std::string CueIndexText(TTimeValue offset) {
  // A negative offset counts as zero.
  const std::int64_t ms = std::max<TTimeValue>(0, offset) / (kTimeValuePerSecond / 1000);
  const std::int64_t minutes = ms / 60000;
  const std::int64_t seconds = (ms / 1000) % 60;
  // A cue sheet counts 75 frames to the second, rounded down here: 61.5 s becomes 01:01:37.
  // Minutes do not roll over into hours.
  const std::int64_t frames = (ms % 1000) * 75 / 1000;
  char text[64];
  std::snprintf(text, sizeof text, "%.2lld:%.2lld:%.2lld", static_cast<long long>(minutes),
                static_cast<long long>(seconds), static_cast<long long>(frames));
  return text;
}

std::string CueFileType(const std::string& fileName) {
  std::string extension = std::filesystem::path(fileName).extension().string();
  if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // mix.wav gives WAVE, mix.mp3 gives MP3, and a name without an extension gives an empty type.
  return extension == "WAV" ? "WAVE" : extension;
}

std::string CueSheetText(const std::string& fileName, const std::vector<CueTrack>& tracks,
                         TPlaylistItemTypes types) {
  std::string text = "FILE \"" + NoDoubleQuotes(fileName) + "\" " + CueFileType(fileName) + "\n";
  TTimeValue offset = 0;
  int number = 0;
  for (const CueTrack& track : tracks) {
    if (types.Contains(track.type)) {
      char head[32];
      std::snprintf(head, sizeof head, "  TRACK %.2d AUDIO\n", ++number);
      text += head;
      text += "    TITLE \"" + NoDoubleQuotes(track.title) + "\"\n";
      text += "    PERFORMER \"" + NoDoubleQuotes(track.performer) + "\"\n";
      text += "    INDEX 01 " + CueIndexText(offset) + "\n";
    }
    // The offset grows for left-out types too, because their audio is still in the file. With
    // lengths of 60, 30 and 60 s and the second left out, track 02 starts at 01:30:00.
    offset += track.length;
  }
  return text;
}

std::string CueSheetFileName(const std::string& fileName) {
  // Appended, not substituted: mix.wav gives mix.wav.cue, so mixes of one name in two formats keep
  // separate sheets.
  return fileName + ".cue";
}

}  // namespace kes::gui

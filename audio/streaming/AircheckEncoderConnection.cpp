/*
 * Records a stream into a series of files, through lame for MP3, through oggenc for Ogg Vorbis,
 * and directly for WAV. StartRecording does the central work: it picks a free file name, builds
 * the encoder options and either starts a feed or lets the running one continue into a new file.
 * It is reached from connecting, from the frame limit that ends a file of the set duration, and
 * from an encoder program that ended after running for a while. A feed that was replaced moves to
 * retired_, where it can finish its file while the next one already records. Failures are logged
 * and shown as the error state.
 */
#include "audio/streaming/AircheckEncoderConnection.h"

#include <filesystem>
#include <system_error>

#include "audio/BaseBassSource.h"
#include "audio/BassHelpers.h"
#include "core/i18n/Translation.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IInstanceData.h"
#include "core/interfaces/ILogger.h"
#include "core/tools/Placeholders.h"
#include "core/types/Clock.h"

namespace kes {

namespace {

// Change flags for the settings that go into the file name or the encoder's command line. The
// split duration carries a flag of its own instead.
constexpr std::uint32_t kRestart = cdECServer | cdCORestartCritical;
/// A program that ends sooner after its start is not started again.
constexpr std::int64_t kDiedMs = 1000;
/// The tap holds the frames from a split on until the next file's encoder takes them.
constexpr double kRingSeconds = 10.0;

// These words are what the configuration stores, and DoLoadConfig compares against them. With a
// changed word, formats saved earlier would no longer be recognized.
const char* FormatWord(TAircheckFormat format) {
  switch (format) {
    case afMP3:
      return "mp3";
    case afOggVorbis:
      return "ogg";
    case afWAV16:
      return "wav16";
    case afWAV32:
      return "wav32";
  }
  return "mp3";
}

// Both WAV formats share one extension, so the sample width cannot be told from the file's name.
const char* Extension(TAircheckFormat format) {
  switch (format) {
    case afMP3:
      return ".mp3";
    case afOggVorbis:
      return ".ogg";
    case afWAV16:
    case afWAV32:
      return ".wav";
  }
  return "";
}

/// The rate in kHz in its shortest form with a point: 44100 gives "44.1", 48000 "48".
std::string KiloHertz(std::int32_t rate) {
  std::string text = std::to_string(rate / 1000);
  std::int32_t rest = rate % 1000;
  if (rest == 0) return text;
  // Adding 1000 keeps the leading zeros of the fraction: for 22050 the rest is 50, "1050" gives
  // "050", and after trimming the result is "22.05". Without it the text would read "22.5".
  std::string fraction = std::to_string(1000 + rest).substr(1);
  while (!fraction.empty() && fraction.back() == '0')
    fraction.pop_back();
  return text + "." + fraction;
}

}  // namespace

std::string TAircheckEncoderConnection::Class::GetClassDescription() const {
  return Tr("File (Aircheck)");
}

TAircheckEncoderConnection::TAircheckEncoderConnection(Ref<IInstanceData> instance)
    : TBaseEncoderConnection(std::move(instance)) {
  // The default folder lies below the root folder; with an empty root it becomes the relative path
  // "Aircheck".
  std::string root = Instance()->GetRootFolder();
  if (!root.empty() && root.back() != '/') root += '/';
  directory_ = root + "Aircheck";
}

TAircheckEncoderConnection::~TAircheckEncoderConnection() = default;

void TAircheckEncoderConnection::BeforeDestruction() noexcept {
  // The feeds are stopped before the base class begins its own teardown. The method is noexcept,
  // so an exception leaving it would end the program. Feeds that are still active after the stop
  // are destroyed by the clear at the end.
  try {
    Updating(*this, [&] { DoDisconnect(); });
  } catch (...) {  // the feeds' destructors end them in any case
  }
  TBaseEncoderConnection::BeforeDestruction();
  retired_.clear();
}

// Defines a getter and a setter for one field; the setter changes it inside an update and passes
// the flags along. Strings have their own macro because they are taken by reference.
#define KES_SETTING(Name, Type, field, flags)                  \
  Type TAircheckEncoderConnection::Get##Name() {               \
    return GetValue(field);                                    \
  }                                                            \
  void TAircheckEncoderConnection::Set##Name(Type value) {     \
    Updating(*this, [&] { SetValue(field, value, (flags)); }); \
  }
#define KES_STRING_SETTING(Name, field, flags)                           \
  std::string TAircheckEncoderConnection::Get##Name() {                  \
    return GetValue(field);                                              \
  }                                                                      \
  void TAircheckEncoderConnection::Set##Name(const std::string& value) { \
    Updating(*this, [&] { SetValue(field, value, (flags)); });           \
  }

KES_STRING_SETTING(Directory, directory_, kRestart)
KES_STRING_SETTING(FilenameFormat, filenameFormat_, kRestart)
KES_SETTING(AudioFormat, TAircheckFormat, format_, kRestart)
KES_SETTING(Bitrate, std::int32_t, bitrate_, kRestart)
KES_SETTING(Mode, TBassStreamingMode, mode_, kRestart)
KES_SETTING(SplitDuration, std::int32_t, splitDuration_, cdECSplit)

#undef KES_SETTING
#undef KES_STRING_SETTING

std::string TAircheckEncoderConnection::CurrentFile() {
  // Empty until a recording has started, and again after a failure or a disconnect.
  return GetValue(currentFile_);
}

std::string TAircheckEncoderConnection::DoGetCaption() {
  return ClassType().GetClassDescription();
}

// Each read offers the current value as its default, so a missing number or text key leaves the
// setting alone.
void TAircheckEncoderConnection::DoLoadConfig(const std::string& category, const std::string& section) {
  TBaseEncoderConnection::DoLoadConfig(category, section);
  Ref<IConfiguration> c = Instance()->GetConfig();
  SetValue(directory_, c->ReadString(category, section, "Directory", directory_), kRestart);
  SetValue(filenameFormat_, c->ReadString(category, section, "FilenameFormat", filenameFormat_), kRestart);
  const std::string format = c->ReadString(category, section, "Format", FormatWord(format_));
  // A word that matches none of the four formats changes nothing.
  for (TAircheckFormat f : {afMP3, afOggVorbis, afWAV16, afWAV32})
    if (format == FormatWord(f)) SetValue(format_, f, kRestart);
  SetValue(bitrate_, c->ReadInteger(category, section, "Bitrate", bitrate_), kRestart);
  const std::string mode = c->ReadString(category, section, "Mode", mode_ == smMono ? "mono" : "stereo");
  if (mode == "mono") SetValue(mode_, smMono, kRestart);
  if (mode == "stereo") SetValue(mode_, smStereo, kRestart);
  SetValue(splitDuration_, c->ReadInteger(category, section, "SplitDuration", splitDuration_), cdECSplit);
}

void TAircheckEncoderConnection::DoSaveConfig(const std::string& category, const std::string& section) {
  TBaseEncoderConnection::DoSaveConfig(category, section);
  Ref<IConfiguration> c = Instance()->GetConfig();
  c->WriteString(category, section, "Directory", directory_);
  c->WriteString(category, section, "FilenameFormat", filenameFormat_);
  c->WriteString(category, section, "Format", FormatWord(format_));
  c->WriteInteger(category, section, "Bitrate", bitrate_);
  // Joint stereo has no word here: the key stays as it was.
  if (mode_ == smMono || mode_ == smStereo)
    c->WriteString(category, section, "Mode", mode_ == smMono ? "mono" : "stereo");
  c->WriteInteger(category, section, "SplitDuration", splitDuration_);
}

void TAircheckEncoderConnection::LogText(TLogCategory category, const std::string& text) {
  if (Ref<ILogger> logger = Instance()->GetLogger()) logger->SystemLog(category, text);
}

std::vector<std::string> TAircheckEncoderConnection::EncoderArgv(const std::string& file, std::int32_t rate) {
  // The guard keeps format, mode and bitrate from changing between the reads, so the command line
  // fits together. The WAV formats fall through to an empty list, which tells StartRecording that
  // no program is needed.
  ReadGuard guard(*this);
  const std::string br = std::to_string(bitrate_);
  if (format_ == afMP3) {
    std::vector<std::string> argv = {"lame", "-r", "-m"};
    // Mono is downmixed by lame; joint stereo is lame's "j" (an empty mode fails lame).
    if (mode_ == smMono)
      argv.insert(argv.end(), {"m", "-a"});
    else
      argv.push_back(mode_ == smJointStereo ? "j" : "s");
    // lame takes the rate in kHz and "-" as standard input. Stereo at 44100 and 128 gives: lame -r
    // -m s -s 44.1 -b 128 - file. Each element is one argument, so spaces in the file name need no
    // quoting.
    argv.insert(argv.end(), {"-s", KiloHertz(rate), "-b", br, "-", file});
    return argv;
  }
  if (format_ == afOggVorbis) {
    std::vector<std::string> argv = {"oggenc"};
    if (mode_ == smMono) argv.push_back("--downmix");
    // Unlike lame, oggenc takes the rate in Hz and names the output with -o, with the input last.
    argv.insert(argv.end(), {"-r", "-R", std::to_string(rate), "-b", br, "-o", file, "-"});
    return argv;
  }
  return {};
}

std::string TAircheckEncoderConnection::NextFileName(const std::string& extension) {
  std::string directory = directory_;
  if (!directory.empty() && directory.back() != '/') directory += '/';
  const std::string base =
      directory + ExpandPlaceholders(filenameFormat_, Instance(), nullptr, 0, Instance()->FakeNow(), "");
  std::error_code error;
  // The folder is taken from the expanded name, not from the setting, because the filename format
  // may itself contain slashes and so lead into subfolders.
  const std::filesystem::path parent = std::filesystem::path(base).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, error);
  if (error) throw Exception("Cannot create folder " + parent.string() + ": " + error.message());
  // An aircheck is a record: a second file within the same second never replaces the first.
  std::string name = base + extension;
  // The number goes before the extension: if "a.mp3" exists, "a-1.mp3" is tried, then "a-2.mp3".
  // The file is not created here, only a free name is found.
  for (int n = 1; std::filesystem::exists(name, error); ++n)
    name = base + "-" + std::to_string(n) + extension;
  return name;
}

void TAircheckEncoderConnection::StartRecording() {
  // Callers get no exception from a failed start; they see it in the state. DoConnect and the
  // event handlers rely on that.
  try {
    // Feeds that have finished their files are cleared out at each start, so retired_ does not
    // grow with every split. Those still writing are left to go on.
    DropRetired(false);
    std::shared_ptr<kaudio::Channel> channel = GetBassEngine(Instance()).channel(GetStream());
    if (!channel) throw Exception("Error determining stream samplerate for encoder " + directory_);
    // The rate comes from the channel itself, because raw samples carry none: both the command
    // line and the frame limit depend on it.
    const std::int32_t rate = channel->format().rate;
    const std::string file = NextFileName(Extension(format_));
    kaudio::EncoderOptions options;
    options.argv = EncoderArgv(file, rate);
    // Without a program the feed writes the samples to the file itself.
    if (options.argv.empty()) {
      options.pcmFile = file;
      options.exclusiveFile = true;
    }
    // Only 32-bit WAV keeps the wider samples; lame and oggenc read raw input as 16 bits unless
    // told otherwise.
    options.pcm16 = format_ != afWAV32;
    options.ringSeconds = kRingSeconds;
    // The duration is in minutes: 60 at a rate of 44100 gives 60 * 60 * 44100 = 158760000 frames.
    // The cast comes first so that the product is computed as Frames. Zero or a negative duration
    // gives 0, which means no splitting, and the tap is then not kept either.
    options.frameLimit = static_cast<kaudio::Frames>(std::max(splitDuration_, 0)) * 60 * rate;
    options.keepTapAtLimit = options.frameLimit > 0;
    options.stopGrace = std::chrono::milliseconds(5000);
    options.name = file;
    try {
      // The options are not moved into ContinueFeed, because without a previous feed StartFeed
      // still needs them. A feed that was continued comes back as `previous` and must stay alive
      // in retired_ until its file is complete.
      std::unique_ptr<kaudio::Encoder> previous =
          Feed() && Feed()->isActive() ? ContinueFeed(options) : nullptr;
      if (previous)
        retired_.push_back(std::move(previous));
      else
        StartFeed(std::move(options));
    } catch (const std::exception& e) {
      throw Exception("Error starting encoder for " + file + ": " + e.what());
    }
    // Set only once the encoder has started, so a failed start never shows a file that is not
    // being written.
    currentFile_ = file;
    startTick_ = TickCount64();
    LogText(lcInfo, "Encoding into " + file);
    SetState(ecsConnected);
  } catch (const std::exception& e) {
    // Nothing records now: the feed of a split that could not go on stops, so its tap drops.
    StopFeed();
    currentFile_.clear();
    LogText(lcError, e.what());
    SetState(ecsError);
  }
}

void TAircheckEncoderConnection::EncoderEnded() {
  // An end that arrives after a disconnect or an error calls for no restart.
  if (!Feed() || GetState() != ecsConnected) return;
  // An end 999 ms after the start counts as a crash, one at 1000 ms leads to a new start. That
  // start picks a new name, so the file of the ended program stays.
  if (TickCount64() - startTick_ < kDiedMs) {
    // A program that crashes at once is not restarted in a loop; nothing records.
    LogText(lcError, "Aircheck: Encoder process died");
    StopFeed();
    currentFile_.clear();
    SetState(ecsError);
    return;
  }
  StartRecording();
}

void TAircheckEncoderConnection::DoFeedEvent(kaudio::EncoderEventKind kind, std::int64_t) {
  if (kind == kaudio::EncoderEventKind::FrameLimit || kind == kaudio::EncoderEventKind::ProgramEnded) {
    // At the limit the feed is normally still active, so StartRecording continues it into the next
    // file. In any other state than connected the limit is ignored.
    if (kind == kaudio::EncoderEventKind::FrameLimit && GetState() == ecsConnected) {
      StartRecording();
      return;
    }
    if (kind == kaudio::EncoderEventKind::ProgramEnded) EncoderEnded();
  }
}

// With `all`, every feed is told to stop first; the sweep then removes those no longer active.
// Without it, only feeds that ended by themselves go.
void TAircheckEncoderConnection::DropRetired(bool all) {
  for (auto& feed : retired_)
    if (all) feed->stop();
  std::erase_if(retired_, [](const std::unique_ptr<kaudio::Encoder>& feed) { return !feed->isActive(); });
}

void TAircheckEncoderConnection::DoConnect() {
  StartRecording();
}

// Ends the running feed and those still finishing earlier files. The state is not set here.
void TAircheckEncoderConnection::DoDisconnect() {
  StopFeed();
  DropRetired(true);
  currentFile_.clear();
}

}  // namespace kes

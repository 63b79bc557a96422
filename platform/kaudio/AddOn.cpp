/*
 * Loads decoder add-ons from shared objects and puts their C functions behind the Decoder
 * interface. The constructor checks the add-on's description before its functions are used; open()
 * then wraps a file in a table of callbacks, lets the add-on try it and returns a decoder that
 * holds both. Each decoder keeps a pointer into the loaded object, so the AddOn must outlive its
 * decoders.
 */
#include "AddOn.h"

#include <dlfcn.h>

#include <algorithm>
#include <string_view>

namespace kaudio {

namespace {

// This and the next two functions get the FileCursor back from the handle that open() stores in
// the callback table.
std::int64_t ioRead(void* handle, void* buffer, std::int64_t count) {
  return static_cast<FileCursor*>(handle)->read(buffer, count);
}
int ioSeek(void* handle, std::int64_t offset) {
  return static_cast<FileCursor*>(handle)->seek(offset) ? 1 : 0;
}
std::int64_t ioLength(void* handle) {
  return static_cast<FileCursor*>(handle)->size();
}

/// A decoder of an add-on behind kaudio's Decoder interface.
class AddOnDecoder final : public Decoder {
 public:
  AddOnDecoder(const kaudio_addon* entry, std::shared_ptr<FileCursor> file,
               std::unique_ptr<kaudio_file_io> io, void* decoder, const kaudio_stream_info& info)
      : entry_(entry), file_(std::move(file)), io_(std::move(io)), decoder_(decoder), info_(info) {}
  // The add-on may use the io until close returns; file_ and io_ are members and go only after
  // this body.
  ~AddOnDecoder() override { entry_->close(decoder_); }

  void readTags(TagSet preset) {
    tags_ = std::move(preset);
    if (!entry_->tag) return;
    const std::pair<std::uint32_t, std::vector<std::string>*> blocks[] = {
        {KAUDIO_TAGS_OGG, &tags_.ogg},
        {KAUDIO_TAGS_RIFF_INFO, &tags_.riffInfo},
        {KAUDIO_TAGS_MP4, &tags_.mp4}};
    for (const auto& [block, lines] : blocks) {
      std::vector<std::string> got;
      for (std::uint32_t i = 0; i < 100000; ++i) {
        const char* line = entry_->tag(decoder_, block, i);
        if (!line) break;
        got.push_back(textFromBytes(line));
      }
      // A block without lines keeps what the preset held, such as MP4 tags read before.
      if (!got.empty()) *lines = std::move(got);
    }
  }

  int rate() const noexcept override { return info_.rate; }
  int channels() const noexcept override { return info_.channels; }
  std::uint32_t codecType() const noexcept override { return info_.codec_type; }
  std::optional<Frames> length() const noexcept override {
    return info_.length >= 0 ? std::optional<Frames>(info_.length) : std::nullopt;
  }
  Frames read(float* out, Frames frames) override {
    // A negative result becomes 0 and a count above the request is cut, so callers see 0 to
    // frames.
    return std::clamp<Frames>(entry_->read(decoder_, out, frames), 0, frames);
  }
  bool seek(Frames frame) override {
    // The end itself is a valid target: with a length of 1000, frame 1000 passes and 1001 is
    // refused. An unknown length leaves the check to the add-on.
    if (frame < 0 || (info_.length >= 0 && frame > info_.length)) return false;
    return entry_->seek(decoder_, frame) == 1;
  }
  bool seekable() const noexcept override { return file_->seekable(); }

 private:
  const kaudio_addon* entry_;
  std::shared_ptr<FileCursor> file_;
  std::unique_ptr<kaudio_file_io> io_;
  void* decoder_;
  kaudio_stream_info info_;
};

}  // namespace

AddOn::AddOn(const std::string& path) {
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = ::dlerror();
    throw Error(Err::FileOpen, "cannot load " + path + ": " + (why ? why : "unknown error"));
  }
  // A constructor that throws gets no destructor call, so the object has to be unloaded here.
  auto fail = [this](Err code, const std::string& text) {
    ::dlclose(handle_);
    handle_ = nullptr;
    throw Error(code, text);
  };
  void* symbol = ::dlsym(handle_, KAUDIO_ADDON_ENTRY);
  if (!symbol) fail(Err::FileForm, path + " is no kaudio add-on");
  entry_ = reinterpret_cast<kaudio_addon_entry_fn>(symbol)();
  if (!entry_) fail(Err::FileForm, path + " gives no add-on description");
  // Checked before the later fields are read, since their layout belongs to the version.
  if (entry_->abi_version != KAUDIO_ADDON_ABI_VERSION)
    fail(Err::Version, path + " is built for add-on interface " + std::to_string(entry_->abi_version));
  if (!entry_->open || !entry_->read || !entry_->seek || !entry_->close ||
      (entry_->format_count && !entry_->formats))
    fail(Err::FileForm, path + " lacks decoder functions");
  info_.file = path;
  info_.version = entry_->version;
  for (std::uint32_t i = 0; i < entry_->format_count; ++i) {
    const kaudio_format& f = entry_->formats[i];
    info_.formats.emplace_back(f.name ? f.name : "", f.extensions ? f.extensions : "");
  }
}

AddOn::~AddOn() {
  if (handle_) ::dlclose(handle_);
}

std::unique_ptr<Decoder> AddOn::open(std::shared_ptr<FileCursor> file) const {
  // MP4 files carry their tags in atoms that kaudio reads itself, before the add-on moves the
  // file position.
  TagSet preset;
  unsigned char head[8] = {};
  // An MP4 file has the type "ftyp" in bytes 4 to 7, after the four-byte size of its first atom.
  if (file->seek(0) && file->readExact(head, 8) &&
      std::string_view(reinterpret_cast<char*>(head + 4), 4) == "ftyp")
    readMp4Tags(*file, preset);
  if (!file->seek(0)) return nullptr;
  auto io = std::make_unique<kaudio_file_io>();
  io->handle = file.get();
  io->read = ioRead;
  io->seek = ioSeek;
  io->length = ioLength;
  kaudio_stream_info info{};
  info.length = -1;
  void* decoder = entry_->open(io.get(), &info);
  if (!decoder) return nullptr;
  if (info.rate <= 0 || info.channels <= 0 || info.channels > 32) {
    // No AddOnDecoder owns the handle yet, so it is closed by hand.
    entry_->close(decoder);
    throw Error(Err::FileForm, info_.file + " reported an unusable format");
  }
  // Moving the smart pointers keeps the addresses of the cursor and the io, so those the add-on
  // was given stay valid.
  auto d = std::make_unique<AddOnDecoder>(entry_, std::move(file), std::move(io), decoder, info);
  d->readTags(std::move(preset));
  return d;
}

}  // namespace kaudio

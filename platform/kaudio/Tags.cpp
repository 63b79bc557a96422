/*
 * Reads the tags of RIFF, FLAC and MP4 files into a TagSet, mostly as "NAME=value" lines in UTF-8.
 * Each reader walks its container by seeking from one chunk, block or atom header to the next and
 * loads only the bodies it needs. The readers move the caller's cursor and do not put it back, so
 * it must be repositioned before decoding. Damage ends the walk or skips a block, and what was
 * already stored stays.
 */
#include "Tags.h"

#include <array>
#include <cstring>

#include "FileIo.h"

namespace kaudio {

namespace {

/// Tag texts larger than this are skipped: no real tag needs it, and a damaged size field must
/// not make us allocate gigabytes.
constexpr std::int64_t kMaxTagBytes = 16 << 20;

// Windows-1252 code points for 0x80..0x9F; the five unassigned bytes keep their C1 code point.
constexpr std::array<char32_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Decodes each sequence to check its value as well as its shape. C3 A9 gives 3 << 6 | 0x29 = 0xE9
// and passes.
bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int extra = 0;
    char32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // i + extra is the index of the sequence's last byte, so a character cut off at the end of the
    // text fails here.
    if (i + std::size_t(extra) >= s.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(s[i + std::size_t(k)]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Smallest code point allowed for each count of extra bytes. It rejects overlong forms: C0 80
    // decodes to 0, below the 0x80 that two bytes must reach.
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += std::size_t(extra) + 1;
  }
  return true;
}

// Three bytes are enough because the callers' code points come from single bytes or kCp1252High
// and stay below 0x10000. 0x20AC becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more does not
// overflow a signed int.
std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}
std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t(p[3]) | std::uint32_t(p[2]) << 8 | std::uint32_t(p[1]) << 16 |
         std::uint32_t(p[0]) << 24;
}

/// "NAME=value"; built by appending (GCC's -Wrestrict misfires on chains of operator+).
std::string tagLine(std::string_view name, std::string_view value) {
  std::string out;
  out.reserve(name.size() + value.size() + 1);
  out.append(name);
  out.push_back('=');
  out.append(value);
  return out;
}

/// A fixed-size text field: up to its first zero byte.
std::string field(const std::string& data, std::size_t offset, std::size_t size) {
  // A block too short to hold the field gives an empty string, so parseBext() can ask for its text
  // fields without checking the size first.
  if (offset >= data.size()) return {};
  std::string_view v(data.data() + offset, std::min(size, data.size() - offset));
  const auto zero = v.find('\0');
  if (zero != std::string_view::npos) v = v.substr(0, zero);
  return textFromBytes(v);
}

// Replaces `out` with the next `size` bytes at the cursor. On false after a short read, `out` has
// already been resized and must not be used.
bool readBlock(FileCursor& file, std::int64_t size, std::string& out) {
  if (size < 0 || size > kMaxTagBytes) return false;
  out.resize(std::size_t(size));
  return file.readExact(out.data(), size);
}

// The caller has checked that the list holds at least the 4 bytes of its type.
void parseInfoList(const std::string& list, TagSet& tags) {
  std::size_t pos = 4;  // after the list type "INFO"
  while (pos + 8 <= list.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(list.data() + pos);
    const std::string id(list.data() + pos, 4);
    const std::size_t size = le32(p + 4);
    // The loop condition guarantees 8 bytes after pos, so the subtraction cannot wrap. An entry
    // that claims more than is left ends the list, and the earlier entries stay.
    if (size > list.size() - pos - 8) break;
    std::string_view text(list.data() + pos + 8, size);
    const auto zero = text.find('\0');
    if (zero != std::string_view::npos) text = text.substr(0, zero);
    tags.riffInfo.push_back(tagLine(id, textFromBytes(text)));
    // Entries start on even offsets: a size of 5 advances by 8 + 5 + 1 = 14.
    pos += 8 + size + (size & 1);
  }
}

Bext parseBext(const std::string& d) {
  Bext b;
  b.description = field(d, 0, 256);
  b.originator = field(d, 256, 32);
  b.originatorReference = field(d, 288, 32);
  b.originationDate = field(d, 320, 10);
  b.originationTime = field(d, 330, 8);
  // The time reference takes bytes 338 to 345, low word first, and the version bytes 346 and 347,
  // so both need 348 bytes; a shorter block leaves their defaults.
  if (d.size() >= 348) {
    const auto* p = reinterpret_cast<const unsigned char*>(d.data());
    b.timeReference = std::uint64_t(le32(p + 338)) | std::uint64_t(le32(p + 342)) << 32;
    b.version = int(p[346]) | int(p[347]) << 8;
  }
  if (d.size() > 602) b.codingHistory = field(d, 602, d.size() - 602);
  return b;
}

}  // namespace

const std::vector<std::string>& TagSet::block(TagBlock which) const noexcept {
  switch (which) {
    case TagBlock::OggComments:
      return ogg;
    case TagBlock::RiffInfo:
      return riffInfo;
    case TagBlock::IcyHeaders:
      return icyHeaders;
    case TagBlock::Mp4:
      return mp4;
    case TagBlock::ShoutcastMeta:
      break;
  }
  // The stream's metadata changes while it plays: UrlStream::tagLines() answers it.
  static const std::vector<std::string> kNone;
  // Static storage keeps the returned reference valid after the call.
  return kNone;
}

// Text that is valid UTF-8 is kept as it is; otherwise every byte is read as Windows-1252, so the
// result is valid UTF-8 either way. A final byte E9 with nothing after it fails the check and
// becomes C3 A9.
std::string textFromBytes(std::string_view bytes) {
  while (!bytes.empty() && bytes.back() == '\0')
    bytes.remove_suffix(1);
  if (validUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    appendUtf8(out, c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : char32_t(c));
  }
  return out;
}

RiffFacts readRiffTags(FileCursor& file, TagSet& tags) {
  RiffFacts facts;
  unsigned char head[12];
  if (!file.seek(0) || !file.readExact(head, 12)) return facts;
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return facts;
  facts.riff = true;
  const std::int64_t fileSize = file.size();
  std::int64_t pos = 12;
  for (;;) {
    unsigned char ch[8];
    if (!file.seek(pos) || !file.readExact(ch, 8)) break;
    const std::int64_t size = le32(ch + 4);
    const std::int64_t body = pos + 8;
    std::string data;
    // The id is compared before readBlock() runs, so large chunks of other kinds, such as the
    // audio, are never loaded. A known chunk that cannot be read is skipped like an unknown one.
    if (std::memcmp(ch, "fmt ", 4) == 0 && size >= 2 &&
        readBlock(file, std::min<std::int64_t>(size, 40), data)) {
      const auto* p = reinterpret_cast<const unsigned char*>(data.data());
      facts.formatTag = int(p[0]) | int(p[1]) << 8;
      // 0xFFFE only says that the real tag lies in the extension, at bytes 24 and 25; the 40 bytes
      // read above cover them.
      if (facts.formatTag == 0xFFFE && data.size() >= 26) facts.formatTag = int(p[24]) | int(p[25]) << 8;
    } else if (std::memcmp(ch, "LIST", 4) == 0 && readBlock(file, size, data) && data.size() >= 4 &&
               data.compare(0, 4, "INFO") == 0) {
      parseInfoList(data, tags);
    } else if (std::memcmp(ch, "bext", 4) == 0 && readBlock(file, size, data)) {
      tags.bext = parseBext(data);
    } else if (std::memcmp(ch, "DISP", 4) == 0 && size >= 4 && readBlock(file, size, data)) {
      if (le32(reinterpret_cast<const unsigned char*>(data.data())) == 1)  // CF_TEXT
        tags.display = field(data, 4, data.size() - 4);
    }
    if (size == 0xFFFFFFFF) break;  // a stream written without final sizes: nothing after it
    // Computed from the header and not from the cursor, so it holds however much of the body was
    // read. A body at 20 with size 17 puts the next chunk at 20 + 17 + 1 = 38.
    pos = body + size + (size & 1);
    // With a negative file size the loop relies on the next header read failing.
    if (fileSize >= 0 && pos >= fileSize) break;
  }
  return facts;
}

void readFlacComments(FileCursor& file, TagSet& tags) {
  unsigned char head[10];
  std::int64_t pos = 0;
  if (!file.seek(0) || !file.readExact(head, 10)) return;
  // The tag's size has 7 bits in each byte and leaves out the 10-byte header: bytes 0, 0, 2, 1
  // give 2 << 7 | 1 = 257, so the stream starts at 267.
  if (std::memcmp(head, "ID3", 3) == 0)  // an ID3v2 tag before the stream: skip it
    pos = 10 + (std::int64_t(head[6] & 0x7F) << 21 | std::int64_t(head[7] & 0x7F) << 14 |
                std::int64_t(head[8] & 0x7F) << 7 | std::int64_t(head[9] & 0x7F));
  unsigned char magic[4];
  if (!file.seek(pos) || !file.readExact(magic, 4) || std::memcmp(magic, "fLaC", 4) != 0) return;
  pos += 4;
  for (bool last = false; !last;) {
    unsigned char bh[4];
    if (!file.seek(pos) || !file.readExact(bh, 4)) return;
    // The top bit marks the last metadata block and the other seven hold the type, so the walk
    // stops before the audio frames.
    last = (bh[0] & 0x80) != 0;
    const int type = bh[0] & 0x7F;
    const std::int64_t size = std::int64_t(bh[1]) << 16 | std::int64_t(bh[2]) << 8 | bh[3];
    if (type == 4) {
      std::string d;
      if (!readBlock(file, size, d)) return;
      const auto* p = reinterpret_cast<const unsigned char*>(d.data());
      std::size_t at = 0;
      auto next32 = [&](std::uint32_t& v) {
        if (at + 4 > d.size()) return false;
        v = le32(p + at);
        at += 4;
        return true;
      };
      std::uint32_t vendor = 0, count = 0;
      // Lengths are compared with the bytes left rather than added to `at`, so a huge value cannot
      // wrap past the check.
      if (!next32(vendor) || vendor > d.size() - at) return;
      at += vendor;
      if (!next32(count)) return;
      // The count is not checked beforehand: a false one ends at the first length that no longer
      // fits, with the comments read so far kept.
      for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t len = 0;
        if (!next32(len) || len > d.size() - at) return;
        tags.ogg.push_back(textFromBytes(std::string_view(d.data() + at, len)));
        at += len;
      }
      return;
    }
    pos += 4 + size;
  }
}

namespace {

/// Walks the atoms of [begin, end) and calls `visit(type, bodyStart, bodyEnd)` for each.
template <class Visit>
void atoms(FileCursor& file, std::int64_t begin, std::int64_t end, Visit&& visit) {
  std::int64_t pos = begin;
  while (pos + 8 <= end) {
    unsigned char h[16];
    // The visitor may have moved the cursor, so every header is sought afresh.
    if (!file.seek(pos) || !file.readExact(h, 8)) return;
    std::int64_t size = be32(h);
    std::int64_t header = 8;
    // A size of 1 means that a 64-bit size follows the type, and 0 means that the atom runs to the
    // end of its parent.
    if (size == 1) {
      if (!file.readExact(h + 8, 8)) return;
      size = std::int64_t(be32(h + 8)) << 32 | be32(h + 12);
      header = 16;
    } else if (size == 0) {
      size = end - pos;
    }
    // Sizes include the header, so a smaller one would stall the walk or step backwards; a 64-bit
    // size that turned negative is caught here too. The second test keeps a child inside its
    // parent.
    if (size < header || size > end - pos) return;
    visit(std::string(reinterpret_cast<const char*>(h + 4), 4), pos + header, pos + size);
    pos += size;
  }
}

const char* mp4Name(const std::string& type) {
  // Some literals are split because a hex escape swallows the hex digits after it: the A of "ART"
  // would otherwise become part of the \xA9 escape.
  static const std::pair<const char*, const char*> kNames[] = {{"\xA9nam", "title"},
                                                               {"\xA9"
                                                                "ART",
                                                                "artist"},
                                                               {"\xA9"
                                                                "alb",
                                                                "album"},
                                                               {"\xA9"
                                                                "day",
                                                                "date"},
                                                               {"\xA9gen", "genre"},
                                                               {"\xA9"
                                                                "cmt",
                                                                "comment"},
                                                               {"\xA9wrt", "composer"},
                                                               {"aART", "albumartist"},
                                                               {"trkn", "track"}};
  for (const auto& [atom, name] : kNames)
    if (type == atom) return name;
  return nullptr;
}

}  // namespace

// Descends moov, udta, meta, ilst, the item and its data atom. The lambdas are defined innermost
// first, since each one hands the next to atoms().
void readMp4Tags(FileCursor& file, TagSet& tags) {
  const std::int64_t size = file.size();
  if (size < 8) return;
  auto item = [&](const std::string& type, std::int64_t b, std::int64_t e) {
    const char* name = mp4Name(type);
    if (!name) return;
    atoms(file, b, e, [&](const std::string& t, std::int64_t db, std::int64_t de) {
      std::string d;
      // The value starts after 8 bytes, the first four of which hold the kind, so a shorter atom
      // is ignored.
      if (t != "data" || de - db < 8 || !file.seek(db) || !readBlock(file, de - db, d)) return;
      const auto* p = reinterpret_cast<const unsigned char*>(d.data());
      const std::uint32_t kind = be32(p) & 0xFFFFFF;
      if (type == "trkn") {
        if (d.size() < 14) return;
        // Numbers are big-endian: track 3 with total 12 gives "3/12", and a total of 0 gives just
        // "3".
        const int track = p[10] << 8 | p[11], total = p[12] << 8 | p[13];
        std::string value = std::to_string(track);
        if (total > 0) value.append("/").append(std::to_string(total));
        tags.mp4.push_back(tagLine(name, value));
      } else if (kind == 1) {
        tags.mp4.push_back(tagLine(name, textFromBytes(std::string_view(d).substr(8))));
      }
    });
  };
  auto ilst = [&](const std::string& t, std::int64_t b, std::int64_t e) {
    if (t == "ilst") atoms(file, b, e, item);
  };
  auto meta = [&](const std::string& t, std::int64_t b, std::int64_t e) {
    if (t != "meta") return;
    // A full atom (version and flags first) in MP4 files; a plain one in QuickTime files.
    unsigned char peek[8];
    // In a plain atom the first child's type stands 4 bytes in, after its size. When "hdlr" is not
    // found there, the children are taken to start 4 bytes later.
    const bool plain = file.seek(b) && file.readExact(peek, 8) && std::memcmp(peek + 4, "hdlr", 4) == 0;
    atoms(file, plain ? b : b + 4, e, ilst);
  };
  auto udta = [&](const std::string& t, std::int64_t b, std::int64_t e) {
    if (t == "udta") atoms(file, b, e, meta);
  };
  atoms(file, 0, size, [&](const std::string& t, std::int64_t b, std::int64_t e) {
    if (t == "moov") atoms(file, b, e, udta);
  });
}

}  // namespace kaudio

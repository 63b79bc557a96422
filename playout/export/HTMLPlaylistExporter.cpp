/*
 * Turns a playlist into two kinds of text file, a printable HTML page and lines expanded from a
 * configured pattern. Both SavePlaylist methods collect the whole output in a TStringList and call
 * WriteFileAtomic as their last step, so an exception while the lines are built leaves the target
 * untouched. For HTML, ExportTitle picks a title, HTMLEncode escapes it once and ReplaceTitle puts
 * it into the page frame around the rows. The exporters keep no state between calls; the helpers
 * share only a constant entity table.
 */
#include "playout/export/HTMLPlaylistExporter.h"

#include <array>
#include <cstdint>

#include "core/i18n/Translation.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/object/Exceptions.h"
#include "core/object/Mutex.h"
#include "core/tools/ContainerTools.h"
#include "core/tools/FileTools.h"
#include "core/tools/ModelTools.h"
#include "core/tools/Placeholders.h"
#include "core/tools/StringList.h"
#include "core/tools/StringsAdapter.h"
#include "core/types/DateTimeFormat.h"
#include "core/types/TimeValue.h"

namespace kes {

// The title placeholder occurs twice, in the head and as the visible heading. The five col
// elements match the five cells SavePlaylist writes per row, so a column added in one place needs
// its counterpart in the other. The table stays open here for the rows.
const std::string_view kPlaylistExportHeader =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\r\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n"
    "<head>\r\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\r\n"
    "<title>%PLAYLISTTITLE%</title>\r\n"
    "<style type=\"text/css\">\r\n"
    "body { font-family: Arial; }\r\n"
    "span.itemtitle { font-weight: bold; }\r\n"
    "tr.item { border: 1px solid #808080; }\r\n"
    "td.itemduration { text-align: right; }\r\n"
    "td.itemramp { text-align: right; }\r\n"
    "td.itemending { text-align: center; }\r\n"
    "table.playlist { table-layout: fixed; border-collapse: collapse; border: 1px solid #808080; }\r\n"
    "</style>\r\n"
    "</head>\r\n"
    "<body>\r\n"
    "<h1>%PLAYLISTTITLE%</h1>\r\n"
    "<table class=\"playlist\" width=\"100%\">\r\n"
    "<colgroup>\r\n"
    "<col width=\"1*\" />\r\n"
    "<col width=\"8*\" />\r\n"
    "<col width=\"3*\" />\r\n"
    "<col width=\"2*\" />\r\n"
    "<col width=\"1*\" />\r\n"
    "</colgroup>";

// Closes the table, body and html elements that the header leaves open. It has no placeholder, so
// ReplaceTitle returns it unchanged.
const std::string_view kPlaylistExportFooter =
    "</table>\r\n"
    "</body>\r\n"
    "</html>";

namespace {

constexpr std::string_view kTitlePlaceholder = "%PLAYLISTTITLE%";

/// The entities by code point (U+0000 to U+00FF); null for characters that stay as they are.
const std::array<const char*, 256>& EntityTable() {
  // Built on the first call; the language makes that initialization thread-safe, and afterwards
  // the table is only read, so concurrent callers need no lock.
  static const std::array<const char*, 256> table = [] {
    // The braces set every slot to null, which HTMLEncode reads as "no entity"; without them
    // unlisted slots would hold indeterminate pointers.
    std::array<const char*, 256> t{};
    const std::pair<unsigned, const char*> entries[] = {
        {0x22, "&quot;"},   {0x26, "&amp;"},    {0x3C, "&lt;"},     {0x3E, "&gt;"},     {0x5E, "&circ;"},
        {0x60, "&grave;"},  {0x7E, "&tilde;"},  {0xA3, "&pound;"},  {0xA7, "&sect;"},   {0xB0, "&deg;"},
        {0xB2, "&sup2;"},   {0xB3, "&sup3;"},   {0xB4, "&acute;"},  {0xB5, "&micro;"},  {0xB7, "&middot;"},
        {0xBC, "&frac14;"}, {0xBD, "&frac12;"}, {0xBF, "&iquest;"}, {0xC0, "&Agrave;"}, {0xC1, "&Aacute;"},
        {0xC2, "&Acirc;"},  {0xC3, "&Atilde;"}, {0xC4, "&Auml;"},   {0xC5, "&Aring;"},  {0xC6, "&AElig;"},
        {0xC7, "&Ccedil;"}, {0xC8, "&Egrave;"}, {0xC9, "&Eacute;"}, {0xCA, "&Ecirc;"},  {0xCB, "&Euml;"},
        {0xCC, "&Igrave;"}, {0xCD, "&Iacute;"}, {0xCE, "&Icirc;"},  {0xCF, "&Iuml;"},   {0xD1, "&Ntilde;"},
        {0xD2, "&Ograve;"}, {0xD3, "&Oacute;"}, {0xD4, "&Ocirc;"},  {0xD5, "&Otilde;"}, {0xD6, "&Ouml;"},
        {0xD9, "&Ugrave;"}, {0xDA, "&Uacute;"}, {0xDB, "&Ucirc;"},  {0xDC, "&Uuml;"},   {0xDD, "&Yacute;"},
        {0xDF, "&szlig;"},  {0xE0, "&agrave;"}, {0xE1, "&aacute;"}, {0xE2, "&acirc;"},  {0xE3, "&atilde;"},
        {0xE4, "&auml;"},   {0xE5, "&aring;"},  {0xE6, "&aelig;"},  {0xE7, "&ccedil;"}, {0xE8, "&egrave;"},
        {0xE9, "&eacute;"}, {0xEA, "&ecirc;"},  {0xEB, "&euml;"},   {0xEC, "&igrave;"}, {0xED, "&iacute;"},
        {0xEE, "&icirc;"},  {0xEF, "&iuml;"},   {0xF1, "&ntilde;"}, {0xF2, "&ograve;"}, {0xF3, "&oacute;"},
        {0xF4, "&ocirc;"},  {0xF5, "&otilde;"}, {0xF6, "&ouml;"},   {0xF7, "&divide;"}, {0xF9, "&ugrave;"},
        {0xFA, "&uacute;"}, {0xFB, "&ucirc;"},  {0xFC, "&uuml;"},   {0xFD, "&yacute;"}, {0xFF, "&yuml;"},
    };
    for (const auto& [code, entity] : entries)
      t[code] = entity;
    return t;
  }();
  return table;
}

std::string ReplaceTitle(std::string_view resource, const std::string& encodedTitle) {
  std::string text(resource);
  // The search resumes behind the inserted title. HTMLEncode leaves "%" alone, so a playlist
  // titled "%PLAYLISTTITLE%" would otherwise be found again in its own replacement and the loop
  // would not end.
  for (std::size_t at = text.find(kTitlePlaceholder); at != std::string::npos;
       at = text.find(kTitlePlaceholder, at + encodedTitle.size()))
    text.replace(at, kTitlePlaceholder.size(), encodedTitle);
  return text;
}

// Falls back in order from the playlist's own title to its formatted base time, then to a
// translated "Untitled". A base time of 0 or less counts as not set. The result is plain text that
// the caller must encode.
std::string ExportTitle(const Ref<IPlaylist>& playlist) {
  std::string title = playlist->GetTitle();
  if (!title.empty()) return title;
  const TDateTime base = playlist->GetBaseTime();
  if (base.Value > 0.0) return FormatDateTime("ddddd t", base);
  return Tr("Untitled");
}

}  // namespace

std::string HTMLEncode(std::string_view text) {
  const std::array<const char*, 256>& entities = EntityTable();
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (const char* entity = entities[byte]) {
        out += entity;
      } else {
        out += static_cast<char>(byte);
      }
      continue;
    }
    // Text is UTF-8: U+0080 to U+00FF are the two-byte sequences led by C2 and C3.
    if ((byte == 0xC2 || byte == 0xC3) && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if ((next & 0xC0) == 0x80) {
        // Joins the low five bits of the lead byte with the low six of the next. For C3 A4 that is
        // (3 << 6) | 0x24 = 0xE4, which gives "&auml;". With only C2 and C3 as lead bytes the code
        // lies between 0x80 and 0xFF and cannot leave the table.
        const unsigned code = ((byte & 0x1Fu) << 6) | (next & 0x3Fu);
        if (const char* entity = entities[code]) {
          out += entity;
          // Steps over the continuation byte, which the entity already covers; otherwise it would
          // be copied as a stray byte.
          ++i;
          continue;
        }
      }
    }
    // Reached by longer sequences, two-byte characters without an entity and a lead byte cut off
    // at the end of the text. Their bytes are copied one per pass, so such characters come out
    // unchanged, as the page's utf-8 charset expects.
    out += static_cast<char>(byte);
  }
  return out;
}

void THTMLPlaylistExporter::SavePlaylist(const Ref<IPlaylist>& playlist, const std::string& fileName,
                                         const Ref<IProgressIndicator>&) {
  if (!playlist) throw EInvalidPointer("No playlist to export.");
  // Encoded once, before insertion, because ReplaceTitle inserts its argument as it stands.
  const std::string title = HTMLEncode(ExportTitle(playlist));
  TStringList lines;
  lines.Add(ReplaceTitle(kPlaylistExportHeader, title));
  std::int32_t position = 0;
  for (const Ref<IPlaylistItem>& item : PlaylistItemsSnapshot(playlist)) {
    // Raised before use, so the printed positions start at 1.
    ++position;
    lines.Add("<tr class=\"item\">");
    lines.Add("<td class=\"itemposition\">" + std::to_string(position) + "</td>");
    lines.Add("<td>");
    lines.Add("<span class=\"itemtitle\">" + HTMLEncode(item->GetTitle()) + "</span><br />");
    lines.Add("<span class=\"itemartist\">" + HTMLEncode(item->GetArtistsString()) + "</span><br />");
    lines.Add("</td>");
    lines.Add("<td class=\"itemduration\">" +
              HTMLEncode(FormatTimeValue("hh:nn:ss", true, item->GetEffectivePlaybackDuration())) + "</td>");
    lines.Add("<td class=\"itemramp\">" +
              FormatRampCountdown(item, nullptr, "nn:ss", false, true, false, "/") + "</td>");
    lines.Add("<td class=\"itemending\">" + item->GetEndType() + "</td>");
    lines.Add("</tr>");
  }
  lines.Add(ReplaceTitle(kPlaylistExportFooter, title));
  WriteFileAtomic(fileName, lines.Text());
}

bool THTMLPlaylistExporter::Class::SupportsExtension(const std::string& extension) const {
  return StorageExtensionIs(extension, {"HTML"});
}

// The filter's extension has to stay in step with the one SupportsExtension accepts.
Ref<IStrings> THTMLPlaylistExporter::Class::GetFileFilters() const {
  Ref<IStrings> filters = TStringsAdapter::Create();
  AddFileFilter(filters, TrNoop("Printable HTML File"), "html");
  return filters;
}

void TCustomTextPlaylistExporter::SavePlaylist(const Ref<IPlaylist>& playlist, const std::string& fileName,
                                               const Ref<IProgressIndicator>&) {
  if (!playlist) throw EInvalidPointer("No playlist to export.");
  const Ref<IInstanceData>& instance = Instance();
  Ref<IConfiguration> config = instance ? instance->GetConfig() : nullptr;
  // Without an instance or a configuration the pattern is empty, and the export still goes ahead.
  const std::string format = config ? config->ReadString(ccMain, "CustomTextExport", "Format", "") : "";
  TStringList lines;
  {
    // The lock keeps the count and the indexes valid through the loop, since GetItem and
    // GetBacktiming must both refer to the same entry i. The enclosing block releases it before
    // the file is written, so slow disk access does not hold up writers of the playlist.
    ReadGuard guard(*playlist);
    const std::int32_t count = playlist->GetCount();
    for (std::int32_t i = 0; i < count; ++i) {
      Ref<IPlaylistItem> item = playlist->GetItem(i);
      lines.Add(ExpandPlaceholders(format, instance, item, item->GetDuration(),
                                   playlist->GetBacktiming(i, TBacktimingType::btEstimated), ""));
    }
  }
  WriteFileAtomic(fileName, lines.Text());
}

std::string TCustomTextPlaylistExporter::Class::GetClassDescription() const {
  return Tr("Custom Text File Export");
}

bool TCustomTextPlaylistExporter::Class::SupportsExtension(const std::string& extension) const {
  return StorageExtensionIs(extension, {"TXT"});
}

Ref<IStrings> TCustomTextPlaylistExporter::Class::GetFileFilters() const {
  Ref<IStrings> filters = TStringsAdapter::Create();
  AddFileFilter(filters, TrNoop("Custom Text File"), "txt");
  return filters;
}

}  // namespace kes

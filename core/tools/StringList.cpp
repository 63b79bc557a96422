/*
 * Keeps an ordered vector of text lines, each with a data value, and offers editing, search,
 * name=value access and conversion to and from plain and comma text. In a sorted list both
 * insertion and lookup go through Find, which relies on the entries being in Compare order, so
 * replacing, inserting or moving lines by position is refused. Single edits run between Changing
 * and Changed, which stay silent while the update counter is above zero. Bulk operations raise
 * that counter with BeginUpdate and EndUpdate, so listeners hear of one change for the outermost
 * pair.
 */
#include "core/tools/StringList.h"

#include <algorithm>

#include "core/object/Exceptions.h"

namespace kes {

namespace {
// Only the bytes 'A' to 'Z' move, by 32 ('A' is 65, 'a' is 97), so the bytes of multi-byte UTF-8
// characters pass unchanged and the locale has no influence.
char FoldAscii(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
}  // namespace

int CompareTextAscii(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Compared as unsigned bytes, so that those from 0x80 up sort after ASCII even where char is
    // signed.
    const auto x = static_cast<unsigned char>(FoldAscii(a[i]));
    const auto y = static_cast<unsigned char>(FoldAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // The common part is equal, so the shorter text comes first: "ab" sorts before "ABC".
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool SameTextAscii(std::string_view a, std::string_view b) noexcept {
  // Folding never changes a length, so texts of different size are told apart without a scan.
  return a.size() == b.size() && CompareTextAscii(a, b) == 0;
}

// Handlers and the update counter are not copied: the new list starts without listeners and
// outside any update.
TStringList::TStringList(const TStringList& other)
    : entries_(other.entries_),
      sorted_(other.sorted_),
      caseSensitive_(other.caseSensitive_),
      duplicates_(other.duplicates_) {}

TStringList& TStringList::operator=(const TStringList& other) {
  if (this != &other) {
    Assign(other);
    caseSensitive_ = other.caseSensitive_;
    SetSorted(other.sorted_);
  }
  return *this;
}

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

const std::string& TStringList::Get(int index) const {
  CheckIndex(index);
  return entries_[static_cast<std::size_t>(index)].text;
}

void TStringList::Put(int index, const std::string& value) {
  if (sorted_) throw EListError("Operation not allowed on sorted list");
  // The index is checked before Changing, so a bad one raises without a notification and leaves
  // the list as it was.
  CheckIndex(index);
  Changing();
  entries_[static_cast<std::size_t>(index)].text = value;
  Changed();
}

std::uint32_t TStringList::GetData(int index) const {
  CheckIndex(index);
  return entries_[static_cast<std::size_t>(index)].data;
}

void TStringList::PutData(int index, std::uint32_t data) {
  CheckIndex(index);
  Changing();
  entries_[static_cast<std::size_t>(index)].data = data;
  Changed();
}

int TStringList::AddObject(const std::string& value, std::uint32_t data) {
  int index = Count();
  // Find sets index even when it answers false, which gives the insertion place: "b" into "a", "c"
  // goes to 1. An unsorted list keeps index at Count() and appends, without looking for
  // duplicates.
  if (sorted_ && Find(value, index)) {
    // The existing line keeps its own data value; the one passed in is dropped.
    if (duplicates_ == dupIgnore) return index;
    if (duplicates_ == dupError) throw EListError("String list does not allow duplicates");
  }
  Changing();
  entries_.insert(entries_.begin() + index, Entry{value, data});
  Changed();
  return index;
}

void TStringList::AddStrings(const TStringList& other) {
  const std::vector<Entry> copy = other.entries_;  // `other` may be this list
  BeginUpdate();
  try {
    for (const Entry& e : copy)
      AddObject(e.text, e.data);
  } catch (...) {
    // Without this the counter would stay raised and later edits would go unannounced. Lines added
    // before the exception remain in the list.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStringList::Insert(int index, const std::string& value, std::uint32_t data) {
  if (sorted_) throw EListError("Operation not allowed on sorted list");
  // An index equal to Count() is allowed here and appends.
  if (index < 0 || index > Count())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  Changing();
  entries_.insert(entries_.begin() + index, Entry{value, data});
  Changed();
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  Changing();
  entries_.erase(entries_.begin() + index);
  Changed();
}

void TStringList::Exchange(int index1, int index2) {
  if (sorted_) throw EListError("Operation not allowed on sorted list");
  CheckIndex(index1);
  CheckIndex(index2);
  Changing();
  std::swap(entries_[static_cast<std::size_t>(index1)], entries_[static_cast<std::size_t>(index2)]);
  Changed();
}

void TStringList::Move(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  if (sorted_) throw EListError("Operation not allowed on sorted list");
  CheckIndex(curIndex);
  CheckIndex(newIndex);
  Changing();
  Entry e = std::move(entries_[static_cast<std::size_t>(curIndex)]);
  entries_.erase(entries_.begin() + curIndex);
  // newIndex counts positions after the removal: moving 0 to 2 in "a", "b", "c" gives "b", "c",
  // "a".
  entries_.insert(entries_.begin() + newIndex, std::move(e));
  Changed();
}

void TStringList::Clear() {
  if (entries_.empty()) return;
  Changing();
  entries_.clear();
  Changed();
}

void TStringList::Assign(const TStringList& other) {
  // Clearing the entries below would otherwise destroy the source itself.
  if (this == &other) return;
  BeginUpdate();
  entries_.clear();
  entries_.reserve(other.entries_.size());
  for (const Entry& e : other.entries_)
    entries_.push_back(e);
  // The source may be in another order, while this list keeps its own sorted setting, which Find
  // depends on.
  if (sorted_) Sort();
  EndUpdate();
}

int TStringList::Compare(std::string_view a, std::string_view b) const noexcept {
  if (caseSensitive_) return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  return CompareTextAscii(a, b);
}

// Needs entries in Compare order. Looking for "b" in "a", "b", "b", "c": mid 1 is equal, so hi
// becomes 0; mid 0 is less, so lo becomes 1; the answer is true with index 1.
bool TStringList::Find(std::string_view value, int& index) const {
  int lo = 0, hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const int c = Compare(entries_[static_cast<std::size_t>(mid)].text, value);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) found = true;  // keep going left: the first equal line
    }
  }
  index = lo;
  return found;
}

int TStringList::IndexOf(std::string_view value) const {
  if (sorted_) {
    int index = 0;
    return Find(value, index) ? index : -1;
  }
  for (int i = 0; i < Count(); ++i)
    if (Compare(entries_[static_cast<std::size_t>(i)].text, value) == 0) return i;
  return -1;
}

std::string TStringList::Name(int index) const {
  const std::string& s = Get(index);
  const auto p = s.find('=');
  return p == std::string::npos ? std::string() : s.substr(0, p);
}

std::string TStringList::ValueFromIndex(int index) const {
  const std::string& s = Get(index);
  // Later "=" signs belong to the value: "a=b=c" has the name "a" and the value "b=c".
  const auto p = s.find('=');
  return p == std::string::npos ? std::string() : s.substr(p + 1);
}

// Scans even a sorted list, because the order is that of whole lines, not of names: "a-b=1" sorts
// before "a=1", although "a" alone sorts before "a-b".
int TStringList::IndexOfName(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& s = entries_[static_cast<std::size_t>(i)].text;
    const auto p = s.find('=');
    if (p != std::string::npos && Compare(std::string_view(s).substr(0, p), name) == 0) return i;
  }
  return -1;
}

// An absent name and a name with nothing after its "=" both give an empty string; IndexOfName
// tells them apart.
std::string TStringList::Value(std::string_view name) const {
  const int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValue(const std::string& name, const std::string& value) {
  const int i = IndexOfName(name);
  if (value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  if (i < 0) {
    Add(name + "=" + value);
  } else if (sorted_) {
    // A sorted list cannot replace a line in place: the new line goes to its own position.
    BeginUpdate();
    // Read before the Delete, after which i no longer refers to this line.
    const std::uint32_t data = GetData(i);
    Delete(i);
    AddObject(name + "=" + value, data);
    EndUpdate();
  } else {
    // Put changes the text only, so the line keeps its data value, as in the sorted branch.
    Put(i, name + "=" + value);
  }
}

void TStringList::SetSorted(bool value) {
  if (sorted_ == value) return;
  if (value) Sort();
  sorted_ = value;
}

void TStringList::SetCaseSensitive(bool value) {
  if (caseSensitive_ == value) return;
  caseSensitive_ = value;
  // An order valid under one case setting may be wrong under the other: "B", "a" is sorted with
  // case but not without, and Find would miss lines.
  if (sorted_) Sort();
}

void TStringList::Sort() {
  Changing();
  // Stable, so lines that compare equal, such as "b" and "B" without case, keep their relative
  // order.
  std::stable_sort(entries_.begin(), entries_.end(),
                   [this](const Entry& a, const Entry& b) { return Compare(a.text, b.text) < 0; });
  Changed();
}

std::string TStringList::Text() const {
  std::string out;
  for (const Entry& e : entries_) {
    out += e.text;
    out += "\r\n";
  }
  return out;
}

void TStringList::SetText(std::string_view value) {
  BeginUpdate();
  entries_.clear();
  std::size_t i = 0;
  while (i < value.size()) {
    const std::size_t start = i;
    while (i < value.size() && value[i] != '\r' && value[i] != '\n')
      ++i;
    entries_.push_back(Entry{std::string(value.substr(start, i - start)), 0});
    // CR and then LF are each optional, so CR LF counts as one break, but LF CR as two. "a\r\n\nb"
    // gives "a", "" and "b".
    if (i < value.size() && value[i] == '\r') ++i;
    if (i < value.size() && value[i] == '\n') ++i;
  }
  // The lines were stored directly rather than through AddObject, so the duplicates setting is not
  // applied and equal lines all stay.
  if (sorted_) Sort();
  EndUpdate();
}

std::string TStringList::CommaText() const {
  // A single empty line needs the quotes, since an empty result stands for an empty list.
  if (entries_.size() == 1 && entries_[0].text.empty()) return "\"\"";
  std::string out;
  for (std::size_t n = 0; n < entries_.size(); ++n) {
    const std::string& s = entries_[n].text;
    if (n > 0) out += ',';
    // These are the characters at which SetCommaText would split or start quoting. The lines "x y"
    // and "c" become "x y",c with quotes around the first.
    const bool quote = std::any_of(s.begin(), s.end(), [](char c) {
      return static_cast<unsigned char>(c) <= ' ' || c == '"' || c == ',';
    });
    if (!quote) {
      out += s;
      continue;
    }
    out += '"';
    for (char c : s) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

void TStringList::SetCommaText(std::string_view value) {
  value = value.substr(0, value.find('\0'));  // the text ends at a NUL byte
  auto blank = [&](std::size_t p) { return p < value.size() && static_cast<unsigned char>(value[p]) <= ' '; };
  BeginUpdate();
  try {
    Clear();
    std::size_t p = 0;
    while (blank(p))
      ++p;
    while (p < value.size()) {
      std::string s;
      if (value[p] == '"') {
        ++p;
        while (p < value.size()) {
          if (value[p] == '"') {
            // A doubled quote stands for one quote character; a single one closes the piece.
            // Without a closing quote the piece runs to the end of the text.
            if (p + 1 < value.size() && value[p + 1] == '"') {
              s += '"';
              p += 2;
              continue;
            }
            ++p;
            break;
          }
          s += value[p++];
        }
      } else {
        const std::size_t start = p;
        // Blanks separate unquoted pieces just as commas do, so a b gives two lines.
        while (p < value.size() && static_cast<unsigned char>(value[p]) > ' ' && value[p] != ',')
          ++p;
        s.assign(value.substr(start, p - start));
      }
      Add(s);
      while (blank(p))
        ++p;
      if (p < value.size() && value[p] == ',') {
        // A comma as the last byte announces one more, empty line: "a," gives "a" and "". The loop
        // would end before adding it.
        if (p + 1 == value.size()) Add(std::string());
        do {
          ++p;
        } while (blank(p));
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStringList::BeginUpdate() {
  // fetch_add answers the previous count, so 0 marks the outermost call.
  if (updateCount_.fetch_add(1) == 0) SetUpdateState(true);
}

void TStringList::EndUpdate() {
  // The counter is already back at 0 when OnChange runs, so an edit made by the handler sends its
  // own notifications.
  if (updateCount_.fetch_sub(1) == 1) SetUpdateState(false);
}

void TStringList::SetUpdateState(bool updating) {
  if (updating) {
    if (OnChanging) OnChanging(*this);
  } else {
    if (OnChange) OnChange(*this);
  }
}

void TStringList::Changing() {
  if (updateCount_.load() == 0 && OnChanging) OnChanging(*this);
}

void TStringList::Changed() {
  if (updateCount_.load() == 0 && OnChange) OnChange(*this);
}

// Reached through BeginUpdate and EndUpdate only. A single edit outside an update calls Changing
// and Changed, which do not trigger these two hooks.
void TStringListEx::SetUpdateState(bool updating) {
  TStringList::SetUpdateState(updating);
  if (updating) {
    if (OnBeginUpdate) OnBeginUpdate(*this);
  } else {
    if (OnEndUpdate) OnEndUpdate(*this);
  }
}

}  // namespace kes

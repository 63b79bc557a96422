#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kes {

/// Compares two UTF-8 texts with ASCII letters folded to lower case (bytes outside ASCII are
/// compared as they are). Answers <0, 0 or >0. Used wherever names compare without case.
int CompareTextAscii(std::string_view a, std::string_view b) noexcept;
bool SameTextAscii(std::string_view a, std::string_view b) noexcept;

/// A list of UTF-8 lines, each with a 32-bit data value; the system's basic string list with
/// "name=value" access, sorting, text and comma-text forms and change notifications. Not
/// thread-safe by itself: its owner (or TStringsAdapter) locks it. It owns only its strings.
class TStringList {
 public:
  /// What adding a line that a sorted list holds already does: nothing (the index of the line
  /// there), a second line, or EListError.
  enum TDuplicates { dupIgnore, dupAccept, dupError };
  using Notify = std::function<void(TStringList&)>;
  struct Entry {
    std::string text;
    std::uint32_t data = 0;
  };

  TStringList() = default;
  TStringList(const TStringList& other);
  TStringList& operator=(const TStringList& other);
  virtual ~TStringList() = default;

  int Count() const noexcept { return static_cast<int>(entries_.size()); }
  const std::string& Get(int index) const;
  void Put(int index, const std::string& value);
  std::uint32_t GetData(int index) const;
  void PutData(int index, std::uint32_t data);

  /// Appends, or inserts at its place in a sorted list (a sorted list ignores duplicates and
  /// answers the index of the line already there). Answers the index of the line.
  int Add(const std::string& value) { return AddObject(value, 0); }
  int AddObject(const std::string& value, std::uint32_t data);
  void AddStrings(const TStringList& other);
  /// Inserting by position into a sorted list raises EListError.
  void Insert(int index, const std::string& value, std::uint32_t data = 0);
  void Delete(int index);
  void Clear();
  /// Swaps two lines with their data values; EListError on a sorted list.
  void Exchange(int index1, int index2);
  /// Takes the line at `curIndex` out and puts it at `newIndex`; EListError on a sorted list.
  void Move(int curIndex, int newIndex);
  /// Copies lines and data values (not the sorting and case settings).
  void Assign(const TStringList& other);

  int IndexOf(std::string_view value) const;
  int IndexOfName(std::string_view name) const;
  /// The part before the first "=", empty when the line has none.
  std::string Name(int index) const;
  /// The part after the first "=", empty when the line has none.
  std::string ValueFromIndex(int index) const;
  std::string Value(std::string_view name) const;
  /// Sets the value of the line named `name` (appending one when there is none); an empty value
  /// deletes the line.
  void SetValue(const std::string& name, const std::string& value);

  /// Bisection in a sorted list: true when found; `index` is the place of the first equal line or
  /// where the line belongs.
  bool Find(std::string_view value, int& index) const;

  TDuplicates Duplicates() const noexcept { return duplicates_; }
  void SetDuplicates(TDuplicates value) noexcept { duplicates_ = value; }
  bool Sorted() const noexcept { return sorted_; }
  void SetSorted(bool value);
  void Sort();
  bool CaseSensitive() const noexcept { return caseSensitive_; }
  void SetCaseSensitive(bool value);

  /// Every line followed by CR LF.
  std::string Text() const;
  /// Lines split at CR, LF or CR LF; a break at the very end adds no empty line.
  void SetText(std::string_view value);
  std::string CommaText() const;
  void SetCommaText(std::string_view value);

  /// Nested updates: the change notifications fire once, on the outermost pair. The counter is
  /// atomic so that an adapter may bracket its locked operations from several threads.
  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const noexcept { return updateCount_.load(); }

  Notify OnChanging;
  Notify OnChange;

 protected:
  /// Called when the list enters (true) or leaves (false) its update state.
  virtual void SetUpdateState(bool updating);
  void Changing();
  void Changed();
  int Compare(std::string_view a, std::string_view b) const noexcept;

 private:
  void CheckIndex(int index) const;

  std::vector<Entry> entries_;
  bool sorted_ = false;
  bool caseSensitive_ = false;
  TDuplicates duplicates_ = dupIgnore;
  std::atomic<int> updateCount_{0};
};

/// The string list with hooks around its update state: OnBeginUpdate after the list's
/// "changing" notification, OnEndUpdate after its "changed" notification. Same threading as
/// TStringList.
class TStringListEx : public TStringList {
 public:
  using TStringList::TStringList;
  Notify OnBeginUpdate;
  Notify OnEndUpdate;

 protected:
  void SetUpdateState(bool updating) override;
};

}  // namespace kes

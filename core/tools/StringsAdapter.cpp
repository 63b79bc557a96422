/*
 * Presents a TStringList, either its own or one supplied by the caller, as an IStrings whose
 * operations run under a mutex. Getters pass a lambda to Read, which holds the read lock while it
 * runs; operations that change the list use Write, which puts the list's update bracket around the
 * write lock. Contents coming from another IStrings are first copied by Snapshot and only then
 * written. BeginRead, BeginWrite and their counterparts reach the same mutex, so a caller can hold
 * it across several calls.
 */
#include "core/tools/StringsAdapter.h"

#include <utility>
#include <vector>

namespace kes {

namespace {
// Lines and data values of another IStrings, read consistently under its read section. Taken
// before this adapter's write section, so two adapters assigning to each other cannot
// deadlock.
std::vector<TStringList::Entry> Snapshot(const Ref<IStrings>& source) {
  std::vector<TStringList::Entry> entries;
  // A null source counts as empty: Assign then clears the list and AddStrings adds nothing.
  if (!source) return entries;
  source->BeginRead();
  try {
    const int n = source->GetCount();
    entries.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
      entries.push_back({source->GetItem(i), source->GetData(i)});
  } catch (...) {
    // Leaves the read section before the exception travels on; otherwise the source would stay
    // locked against writers.
    source->EndRead();
    throw;
  }
  source->EndRead();
  return entries;
}
}  // namespace

// strings_ takes its pointer from own_, so own_ must be declared before strings_ in the class; the
// order written here does not decide it.
TStringsAdapter::TStringsAdapter()
    : mutex_(Make<TMutex>()), own_(std::make_unique<TStringList>()), strings_(own_.get()) {}

// own_ stays empty for a wrapped list, which is how GetSorted and SetSorted recognise one. A
// supplied mutex lets the adapter share its lock with other users of the list; without one it
// makes its own.
TStringsAdapter::TStringsAdapter(TStringList* strings, Ref<IMutex> mutex)
    : mutex_(mutex ? std::move(mutex) : Ref<IMutex>(Make<TMutex>())), strings_(strings) {
  // Rejected here because Read and Write use strings_ without testing it.
  if (!strings_) throw EInvalidPointer(kInvalidPointerText);
}

// Delegating first makes sure own_ exists. Assign takes lines and data values but not the sorting
// and case settings, so the copy starts unsorted.
TStringsAdapter::TStringsAdapter(const TStringList& strings) : TStringsAdapter() {
  own_->Assign(strings);
}

Ref<TStringsAdapter> TStringsAdapter::Create() {
  return Make<TStringsAdapter>();
}

Ref<TStringsAdapter> TStringsAdapter::CreateWrapper(TStringList* iStrings, Ref<IMutex> iMutex) {
  return Make<TStringsAdapter>(iStrings, std::move(iMutex));
}

Ref<TStringsAdapter> TStringsAdapter::CreateCopy(const TStringList& iStrings) {
  return Make<TStringsAdapter>(iStrings);
}

template <class F>
auto TStringsAdapter::Read(F&& f) {
  // Held until f has returned. The result leaves by value, so GetItem copies its string while the
  // line cannot change, instead of handing out a reference into the list.
  ReadGuard<IMutex> guard(*mutex_);
  return f(*strings_);
}

// The list's update bracket lies outside the lock, so that a wrapped list's change events fire
// once per operation, after the lock is released.
template <class F>
void TStringsAdapter::Write(F&& f) {
  strings_->BeginUpdate();
  try {
    // The guard ends with the try block, on success and on an exception alike, so either EndUpdate
    // runs after this lock is released. The list's counter is changed outside the lock, which is
    // why it has to be atomic.
    WriteGuard guard(*mutex_);
    f(*strings_);
  } catch (...) {
    strings_->EndUpdate();
    throw;
  }
  strings_->EndUpdate();
}

int TStringsAdapter::GetCount() {
  return Read([](TStringList& s) { return s.Count(); });
}
std::string TStringsAdapter::GetItem(int iIndex) {
  return Read([&](TStringList& s) { return s.Get(iIndex); });
}
void TStringsAdapter::SetItem(int iIndex, const std::string& iValue) {
  Write([&](TStringList& s) { s.Put(iIndex, iValue); });
}
void TStringsAdapter::Delete(int iIndex) {
  Write([&](TStringList& s) { s.Delete(iIndex); });
}
void TStringsAdapter::Clear() {
  Write([](TStringList& s) { s.Clear(); });
}
void TStringsAdapter::Assign(const Ref<IStrings>& iValue) {
  // Copied before Clear, so assigning an adapter to itself keeps its lines.
  const auto entries = Snapshot(iValue);
  Write([&](TStringList& s) {
    s.Clear();
    for (const auto& e : entries)
      s.AddObject(e.text, e.data);
  });
}
void TStringsAdapter::Add(const std::string& iValue) {
  Write([&](TStringList& s) { s.Add(iValue); });
}
void TStringsAdapter::AddObject(const std::string& iValue, std::uint32_t iData) {
  Write([&](TStringList& s) { s.AddObject(iValue, iData); });
}
void TStringsAdapter::AddStrings(const Ref<IStrings>& iValues) {
  // The copy also fixes the number of lines, so adding a list to itself ends after its original
  // lines.
  const auto entries = Snapshot(iValues);
  Write([&](TStringList& s) {
    for (const auto& e : entries)
      s.AddObject(e.text, e.data);
  });
}
void TStringsAdapter::Insert(int iIndex, const std::string& iValue) {
  Write([&](TStringList& s) { s.Insert(iIndex, iValue); });
}
std::string TStringsAdapter::GetValue(const std::string& iKey) {
  return Read([&](TStringList& s) { return s.Value(iKey); });
}
void TStringsAdapter::SetValue(const std::string& iKey, const std::string& iValue) {
  Write([&](TStringList& s) { s.SetValue(iKey, iValue); });
}
std::string TStringsAdapter::GetValueFromIndex(int iIndex) {
  return Read([&](TStringList& s) { return s.ValueFromIndex(iIndex); });
}
std::string TStringsAdapter::GetName(int iIndex) {
  return Read([&](TStringList& s) { return s.Name(iIndex); });
}
int TStringsAdapter::IndexOf(const std::string& iValue) {
  return Read([&](TStringList& s) { return s.IndexOf(iValue); });
}
int TStringsAdapter::IndexOfName(const std::string& iValue) {
  return Read([&](TStringList& s) { return s.IndexOfName(iValue); });
}
bool TStringsAdapter::GetSorted() {
  // A wrapped list answers false whatever its own setting is, and SetSorted leaves it alone.
  if (!own_) return false;
  return Read([](TStringList& s) { return s.Sorted(); });
}
void TStringsAdapter::SetSorted(bool iValue) {
  if (!own_) return;
  Write([&](TStringList& s) { s.SetSorted(iValue); });
}
Ref<IStrings> TStringsAdapter::Clone() {
  // The copy is made inside the read lock and gets its own list and mutex, so it is independent of
  // this adapter even when this one wraps a list.
  return Read([](TStringList& s) { return Ref<IStrings>(CreateCopy(s)); });
}
std::string TStringsAdapter::GetText() {
  return Read([](TStringList& s) { return s.Text(); });
}
void TStringsAdapter::SetText(const std::string& iValue) {
  // SetText opens an update of its own inside the one from Write; only the outer one reaches the
  // handlers.
  Write([&](TStringList& s) { s.SetText(iValue); });
}
std::string TStringsAdapter::GetCommaText() {
  return Read([](TStringList& s) { return s.CommaText(); });
}
void TStringsAdapter::SetCommaText(const std::string& iValue) {
  Write([&](TStringList& s) { s.SetCommaText(iValue); });
}
std::uint32_t TStringsAdapter::GetData(int iIndex) {
  return Read([&](TStringList& s) { return s.GetData(iIndex); });
}
void TStringsAdapter::BeginRead() {
  // Getters called inside this section take the read lock again, as Snapshot does, so the mutex
  // must allow one thread to nest it.
  mutex_->BeginRead();
}
void TStringsAdapter::EndRead() {
  mutex_->EndRead();
}
bool TStringsAdapter::BeginWrite() {
  // This opens no update on the list: each change made inside the section still notifies by
  // itself, and its handlers then run while the caller holds the lock.
  return mutex_->BeginWrite();
}
void TStringsAdapter::EndWrite() {
  mutex_->EndWrite();
}

}  // namespace kes

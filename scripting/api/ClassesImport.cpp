/*
 * Gives scripts the Pascal base classes for persistence, components, string lists, streams, bit
 * sets and collections, each a native object behind a declared heading. A script call arrives as a
 * call frame; the native casts the frame's object to its C++ class, works on it and puts the
 * answer back in the frame. Objects are reference counted, and Free runs OnFree while references
 * may remain, so natives check for freed objects first. File names pass through the resolver that
 * Attach stores in the program, and a list borrowed from native code is touched only inside its
 * adapter's write section.
 */
#include "scripting/api/ClassesImport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/object/Exceptions.h"
#include "core/tools/FileTools.h"
#include "core/tools/StringList.h"
#include "core/tools/StringsAdapter.h"

namespace kes {

namespace {

using kpascal::CallFrame;
using kpascal::Tag;
using kpascal::Val;

// Raised here when a script can act on the failure: the first two when a stream moves fewer bytes
// than demanded or cannot be resized, EResNotFound by the resource stream's constructors,
// EBitsError by the range checks of TBits.
KES_EXCEPTION(EReadError, Exception)
KES_EXCEPTION(EWriteError, Exception)
KES_EXCEPTION(EResNotFound, Exception)
KES_EXCEPTION(EBitsError, Exception)

const char kResolverKey = 0;

// The file modes of TFileStream.Create.
constexpr std::int64_t fmCreate = 0xFFFF;
// OpenFile tests these three in the low two bits of the mode, so a share mode may be added without
// changing the access: fmOpenReadWrite with fmShareDenyWrite is 0x0022, and 0x0022 and 3 is 2.
constexpr std::int64_t fmOpenRead = 0x0000;
constexpr std::int64_t fmOpenWrite = 0x0001;
constexpr std::int64_t fmOpenReadWrite = 0x0002;

template <class T>
T& SelfAs(CallFrame& f) {
  // Nil, an object of another class and an object already freed all end in the same null pointer
  // error. The Freed test is needed because a script variable can still refer to an object after
  // Free.
  auto* self = dynamic_cast<T*>(f.Self());
  if (self == nullptr || self->Freed()) kpascal::Raise(kpascal::rt::kNullPointer);
  return *self;
}

// The object of an object argument; null for nil and for objects of another class.
template <class T>
T* ObjectArg(CallFrame& f, std::size_t i) {
  const Val& v = f.Arg(i);
  if (v.tag != Tag::Obj || v.obj == nullptr) return nullptr;
  auto* object = dynamic_cast<T*>(v.obj);
  // A freed object raises instead of answering null, so callers that accept nil do not silently
  // take a dead object for a missing one.
  if (object != nullptr && object->Freed()) kpascal::Raise(kpascal::rt::kNullPointer);
  return object;
}

// Wraps an object as a value that holds one counted reference, for the lists that own objects and
// for the local "keep" values below. A null object gives a nil object value.
Val ObjectVal(kpascal::HostObject* object) {
  Val v;
  v.tag = Tag::Obj;
  v.vt = kpascal::VarType::Unknown;
  v.obj = object;
  if (object != nullptr) object->AddRef();
  return v;
}

int IndexArg(CallFrame& f, std::size_t i) {
  return static_cast<int>(f.Int(i));
}

// The index is reported as the script passed it, before any narrowing, so a request for -1 reads
// "List index out of bounds (-1)".
[[noreturn]] void IndexError(std::int64_t index) {
  throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

// ---- TPersistent and TComponent

class TScriptPersistent : public kpascal::ScriptObject {
 public:
  /// Copies `source` into this object; false when the classes do not fit.
  virtual bool AssignFrom(TScriptPersistent& /*source*/) { return false; }
};

// The two directions of ownership differ: the owner's list holds a counted reference to the
// component, the component only a plain pointer back. Counting both would keep the pair alive for
// good.
class TScriptComponent : public TScriptPersistent {
 public:
  TScriptComponent* owner = nullptr;  // not counted: the owner holds this one
  std::vector<Val> components;
  std::string name;
  std::int64_t tag = 0;

  // Expects a component without an owner, as its constructor calls it; it does not take the
  // component out of an earlier owner's list. Null leaves the component unowned.
  void SetOwner(TScriptComponent* newOwner) {
    if (newOwner == nullptr) return;
    owner = newOwner;
    newOwner->components.push_back(ObjectVal(this));
  }

 protected:
  // Frees the children first, then takes this component out of its own owner's list, whether it
  // was freed directly by the script or not.
  void OnFree() override {
    // Owned components go with their owner; each leaves the list as it goes.
    std::vector<Val> owned = std::move(components);
    // The list is moved to a local and left definitely empty, so nothing that a child does while
    // it is freed can change the vector being walked.
    components.clear();
    for (Val& c : owned)
      if (auto* child = dynamic_cast<TScriptComponent*>(c.obj)) {
        // Cleared before Free, so the child's own OnFree skips the search in this list. The local
        // vector still holds the child's reference until the loop is over.
        child->owner = nullptr;
        child->Free();
      }
    if (owner != nullptr) {
      auto& list = owner->components;
      const auto it = std::find_if(list.begin(), list.end(), [this](const Val& v) { return v.obj == this; });
      TScriptComponent* was = owner;
      owner = nullptr;
      if (it != list.end()) {
        Val keep = std::move(*it);  // released after the erase, when this object is done with
        was->components.erase(it);
      }
    }
  }
};

// ---- string lists

class TScriptStrings : public TScriptPersistent {
 public:
  // A script's own list is bound to own_, which is declared before the reference and so already
  // constructed. The handlers capture this object's address, which stays valid because the object
  // lives on the heap and is passed by pointer.
  TScriptStrings() : list(own_) {
    list.OnChange = [this](TStringList&) { Fire(onChange); };
    list.OnChanging = [this](TStringList&) { Fire(onChanging); };
  }
  /// Over the list `shared` wraps, which `owner` owns: its change notifications stay the
  /// owner's, so the script's OnChange and OnChanging do not fire.
  TScriptStrings(Ref<TStringsAdapter> sharedList, Ref<IInterface> owner)
      : list(sharedList->List()), shared(std::move(sharedList)), owner_(std::move(owner)) {}

 private:
  TStringList own_;

 public:
  // Initialised before the member that follows it, which lets the borrowing constructor read the
  // list out of the adapter before the adapter's reference is moved away. Changing the order of
  // these members would break that.
  TStringList& list;  // its own list's change notifications are the script's events
  /// The owner's adapter of a borrowed list (null for the script's own), whose write section
  /// every call on the list holds.
  Ref<TStringsAdapter> shared;
  // Objects of the lines: a line's data value is its slot here plus one (0: none).
  std::vector<Val> objects;
  Val onChange, onChanging;
  // The program that runs the event procedures, not owned. Strings() stores it at each native
  // call, and until then Fire does nothing.
  kpascal::Executable* program = nullptr;

  // Stores an object and answers its one-based slot: the first object goes to objects[0] and gives
  // 1, nil gives 0 and takes no room. Slots are appended and never renumbered, so the data values
  // of the other lines stay right when a line is deleted or moved.
  std::uint32_t Slot(const Val& object) {
    if (object.tag != Tag::Obj || object.obj == nullptr) return 0;
    objects.push_back(object);
    return static_cast<std::uint32_t>(objects.size());
  }
  // The inverse of Slot. A data value beyond the vector, possible while the objects have been
  // cleared but the lines not yet replaced, reads as nil instead of reaching outside it.
  Val ObjectOf(int index) const {
    const std::uint32_t data = list.GetData(index);
    return data == 0 || data > objects.size() ? Val() : objects[data - 1];
  }
  using Lines = std::vector<std::pair<std::string, Val>>;
  /// The lines and their objects, read inside the list's own section when it is borrowed (its
  /// owner may change it from another thread). Only that one section is held, so that reading
  /// one borrowed list into another never holds two owners' sections at once.
  Lines Snapshot() {
    // Copies texts and object references out, so the section can be left before the caller touches
    // another list or compares the lines.
    SharedWrite read(*this);
    Lines lines;
    lines.reserve(static_cast<std::size_t>(list.Count()));
    for (int i = 0; i < list.Count(); ++i)
      lines.emplace_back(list.Get(i), ObjectOf(i));
    return lines;
  }
  /// Appends `lines` (after clearing the list when `replace`) in one update.
  void AddLines(const Lines& lines, bool replace) {
    // The caller must already hold the write section of a borrowed list, since this method takes
    // none.
    list.BeginUpdate();
    if (replace) {
      // Lines go before their objects, after which no line refers to an old slot and numbering can
      // start again at 1. A copied line gets a new slot here; its slot number in the source list
      // means nothing in this one.
      list.Clear();
      objects.clear();
    }
    for (const auto& [text, object] : lines)
      list.AddObject(text, Slot(object));
    list.EndUpdate();
  }
  // False for anything but a string list, which TPersistent.Assign turns into its conversion
  // error. Assigning a list to itself succeeds at once, without clearing the list or raising
  // change events.
  bool AssignFrom(TScriptPersistent& source) override {
    auto* from = dynamic_cast<TScriptStrings*>(&source);
    if (from == nullptr) return false;
    if (from == this) return true;
    const Lines lines = from->Snapshot();
    SharedWrite write(*this);
    AddLines(lines, true);
    return true;
  }
  bool OwnedByNative() const override { return shared != nullptr; }

  /// Holds the write section of a borrowed list for its lifetime; nothing for the script's own.
  class SharedWrite {
   public:
    // A scope object rather than paired calls, so that the section is also left when a native
    // raises, for example on a bad index.
    explicit SharedWrite(TScriptStrings& strings) : shared_(strings.shared.get()) {
      if (shared_ != nullptr) shared_->BeginWrite();
    }
    ~SharedWrite() {
      if (shared_ != nullptr) shared_->EndWrite();
    }
    SharedWrite(const SharedWrite&) = delete;
    SharedWrite& operator=(const SharedWrite&) = delete;

   private:
    TStringsAdapter* shared_;
  };

 protected:
  // Leaves a borrowed list fully usable after Free. For the script's own list it detaches the
  // handlers first and then drops the held values, which also breaks the loop of a list that
  // stores itself as a line's object and would otherwise never lose its last reference.
  void OnFree() override {
    if (shared) return;  // a borrowed list is never freed by a script
    list.OnChange = nullptr;
    list.OnChanging = nullptr;
    objects.clear();
    onChange = Val();
    onChanging = Val();
  }

 private:
  // Answers silently when no event procedure is assigned. The list passes itself as the Sender
  // argument, wrapped in a counted value so that it stays alive during the call.
  void Fire(const Val& event) {
    if (event.tag != Tag::Proc || event.routine == nullptr || program == nullptr) return;
    std::vector<Val> args;
    args.push_back(ObjectVal(this));
    program->CallValue(event, std::move(args));
  }

  Ref<IInterface> owner_;  // keeps a borrowed list's owner, and with it the list, alive
};

// The concrete list behind both TStringList.Create and SharedStringListVal, so scripts use the
// same methods on an own and on a borrowed list.
class TScriptStringList final : public TScriptStrings {
 public:
  using TScriptStrings::TScriptStrings;
};

// ---- streams

class TScriptMemoryStream : public TScriptStream {
 public:
  // The position may lie beyond the end of the data, since Seek does not limit it upwards; Read
  // and Write below both allow for that.
  std::string data;
  std::int64_t position = 0;

  std::int64_t Read(char* buffer, std::int64_t count) override {
    // The count is cut to what is left and never goes below zero: with 10 bytes and position 8 a
    // request for 5 gives 2, and at position 12 the difference of -2 becomes 0.
    const std::int64_t n = std::max<std::int64_t>(0, std::min<std::int64_t>(count, Size() - position));
    if (n > 0) std::memcpy(buffer, data.data() + position, static_cast<std::size_t>(n));
    position += n;
    return n;
  }
  std::int64_t Write(const char* buffer, std::int64_t count) override {
    if (count <= 0) return 0;
    // Writing past the end grows the data and fills the gap with zero bytes: with 3 bytes and
    // position 5, writing 2 makes 7 bytes, of which bytes 3 and 4 are zero. Writing inside the
    // data overwrites and keeps the size.
    const auto end = static_cast<std::size_t>(position + count);
    if (end > data.size()) data.resize(end);
    std::memcpy(data.data() + position, buffer, static_cast<std::size_t>(count));
    position += count;
    return count;
  }
  std::int64_t Seek(std::int64_t offset, int origin) override {
    // Origin 0 counts from the start, 1 from the position, any other from the end. A target before
    // the start becomes 0, so -20 from the end of 10 bytes goes to the start without an error.
    const std::int64_t base = origin == 0 ? 0 : origin == 1 ? position : Size();
    position = std::max<std::int64_t>(0, base + offset);
    return position;
  }
  std::int64_t Size() override { return static_cast<std::int64_t>(data.size()); }
  void SetSize(std::int64_t size) override {
    // Growing adds zero bytes and leaves the position; shrinking pulls a position that is now
    // outside back to the new end. A negative size empties the stream.
    data.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, size)));
    position = std::min(position, Size());
  }

 protected:
  void OnFree() override {
    // Swapping with an empty string gives the buffer back at once, where clear() may keep its
    // capacity for as long as a script still refers to the freed stream.
    std::string().swap(data);
    position = 0;
  }
};

// Shares the memory stream's storage, while its script class descends from TStream directly.
// Scripts therefore do not see the memory stream's file methods on it, though the natives can cast
// to the memory stream.
class TScriptStringStream final : public TScriptMemoryStream {};

class TScriptHandleStream : public TScriptStream {
 public:
  // The flag decides who closes the descriptor: THandleStream wraps a number the script supplies
  // and leaves it open, TFileStream owns the one it opened.
  explicit TScriptHandleStream(int fd, bool owns) : fd_(fd), owns_(owns) {}
  ~TScriptHandleStream() override { Close(); }

  int Handle() const { return fd_; }
  std::int64_t Read(char* buffer, std::int64_t count) override {
    std::int64_t done = 0;
    // One read call may answer less than asked, so it repeats until the count is reached or the
    // end comes. An interrupted call is tried again; another error ends the loop like the end of
    // the file, and callers that need the full count compare it themselves.
    while (done < count) {
      const ssize_t n = ::read(fd_, buffer + done, static_cast<std::size_t>(count - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += n;
    }
    return done;
  }
  std::int64_t Write(const char* buffer, std::int64_t count) override {
    std::int64_t done = 0;
    // As in Read, partial writes are continued and interrupted ones repeated. An error shows only
    // as a short count, which WriteAll turns into EWriteError.
    while (done < count) {
      const ssize_t n = ::write(fd_, buffer + done, static_cast<std::size_t>(count - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += n;
    }
    return done;
  }
  std::int64_t Seek(std::int64_t offset, int origin) override {
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    const off_t at = ::lseek(fd_, static_cast<off_t>(offset), whence);
    // A descriptor that cannot be positioned, such as a pipe, raises here. That also applies to
    // Position, Size and SetSize, which are built on Seek.
    if (at < 0) throw EOSError(std::string("Stream seek error: ") + std::strerror(errno));
    return at;
  }
  void SetSize(std::int64_t size) override {
    if (::ftruncate(fd_, static_cast<off_t>(std::max<std::int64_t>(0, size))) != 0)
      throw EWriteError(std::string("Stream write error: ") + std::strerror(errno));
    // Cutting a file does not move its offset. With the offset at 100 and a new size of 40 it goes
    // to 40; left at 100, the next write would leave a gap of zero bytes.
    if (Seek(0, 1) > size) Seek(0, 2);
  }

 protected:
  void OnFree() override { Close(); }

 private:
  // Runs from OnFree and again from the destructor. Forgetting the number makes the second run do
  // nothing; otherwise it could close a descriptor that the process has meanwhile opened for
  // something else.
  void Close() {
    if (owns_ && fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
  bool owns_;
};

class TScriptFileStream final : public TScriptHandleStream {
 public:
  using TScriptHandleStream::TScriptHandleStream;
};

// Brings a script's byte count into 0 to 2147483647, so that a negative count becomes an empty
// transfer and not a huge unsigned size.
std::int64_t Clamp32(std::int64_t v) {
  return std::clamp<std::int64_t>(v, 0, 0x7FFFFFFF);
}

// Opens a file for TFileStream and hands the descriptor to the caller, who must close it. Raises
// EFCreateError or EFOpenError, so a descriptor that comes back is valid.
int OpenFile(const std::filesystem::path& file, std::int64_t mode) {
  // Tested on the high byte and before the access bits, because the low bits of fmCreate (0xFFFF
  // and 3 is 3) would otherwise select read-only. Creating opens for reading and writing and
  // empties an existing file.
  const bool create = (mode & 0xFF00) == 0xFF00;
  // Programs started by this process do not inherit the descriptor.
  int flags = O_CLOEXEC;
  if (create)
    flags |= O_RDWR | O_CREAT | O_TRUNC;
  else if ((mode & 3) == fmOpenWrite)
    flags |= O_WRONLY;
  else if ((mode & 3) == fmOpenReadWrite)
    flags |= O_RDWR;
  else
    flags |= O_RDONLY;
  const int fd = ::open(file.c_str(), flags, 0644);
  if (fd < 0) {
    // The text is taken before the message is built, as later calls may change errno.
    const std::string reason = std::strerror(errno);
    if (create) throw EFCreateError("Cannot create file \"" + file.string() + "\": " + reason);
    throw EFOpenError("Cannot open file \"" + file.string() + "\": " + reason);
  }
  struct stat st {};
  // A directory opens successfully for reading, so the kind of file has to be checked after the
  // open. The descriptor is closed before the error is raised, as no stream owns it yet.
  if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw EFOpenError("Cannot open file \"" + file.string() + "\": not a regular file");
  }
  return fd;
}

// ---- TBits

class TScriptBits final : public kpascal::ScriptObject {
 public:
  std::vector<bool> bits;
};

// ---- collections

class TScriptCollectionItem;

// Holds counted references to its items, and each item points back without counting. Insert and
// Remove keep both sides in step; since only items enter through Insert, the static casts of the
// stored objects are valid.
class TScriptCollection : public TScriptPersistent {
 public:
  std::vector<Val> items;
  // The id for the next inserted item. It only grows: after items 0, 1 and 2, removing item 2 and
  // adding another gives id 3. Clearing the collection does not reset it.
  std::int64_t nextId = 0;
  int updateCount = 0;
  Val owner;  // TOwnedCollection: the owner, nil otherwise (not owned by the collection)

  TScriptCollectionItem* At(std::int64_t index) const;
  int IndexOf(const kpascal::HostObject* item) const {
    for (std::size_t i = 0; i < items.size(); ++i)
      if (items[i].obj == item) return static_cast<int>(i);
    return -1;
  }
  void Insert(TScriptCollectionItem* item, std::size_t at);
  void Remove(TScriptCollectionItem* item);

 protected:
  void OnFree() override;
};

class TScriptOwnedCollection final : public TScriptCollection {};

class TScriptCollectionItem final : public TScriptPersistent {
 public:
  TScriptCollection* collection = nullptr;  // not counted: the collection holds the item
  std::int64_t id = 0;
  std::string displayName;

  // Moves the item to the end of another collection, where it gets a new id; null just detaches
  // it. Setting the same collection again changes neither position nor id.
  void SetCollection(TScriptCollection* value) {
    if (value == collection) return;
    // Remove drops the old collection's reference, which may be the last one, so this value keeps
    // the item alive until the new collection holds it.
    Val keep = ObjectVal(this);
    if (collection != nullptr) collection->Remove(this);
    if (value != nullptr) value->Insert(this, value->items.size());
  }

 protected:
  void OnFree() override {
    if (collection != nullptr) {
      // The collection's reference goes in Remove; this one keeps the object valid until the
      // method is done.
      Val keep = ObjectVal(this);
      collection->Remove(this);
    }
  }
};

TScriptCollectionItem* TScriptCollection::At(std::int64_t index) const {
  if (index < 0 || index >= static_cast<std::int64_t>(items.size())) IndexError(index);
  return static_cast<TScriptCollectionItem*>(items[static_cast<std::size_t>(index)].obj);
}

// Expects an item that is in no collection. A place beyond the end is cut to the end, so 5 in a
// collection of 3 appends at index 3; the script's Insert checks the range before it calls.
void TScriptCollection::Insert(TScriptCollectionItem* item, std::size_t at) {
  item->collection = this;
  item->id = nextId++;
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(std::min(at, items.size())), ObjectVal(item));
}

void TScriptCollection::Remove(TScriptCollectionItem* item) {
  const int at = IndexOf(item);
  item->collection = nullptr;
  if (at >= 0) {
    // The reference is moved out before the erase and released when the block ends, by which time
    // the vector is consistent. A caller that goes on using the item must hold its own reference.
    Val keep = std::move(items[static_cast<std::size_t>(at)]);
    items.erase(items.begin() + at);
  }
}

void TScriptCollection::OnFree() {
  // The items are detached from the collection before they are freed, so that their OnFree does
  // not call Remove on it. Dropping the owner at the end ends a loop in which the owner also holds
  // the collection.
  std::vector<Val> owned = std::move(items);
  items.clear();
  for (Val& v : owned) {
    auto* item = static_cast<TScriptCollectionItem*>(v.obj);
    item->collection = nullptr;
    item->Free();
  }
  owner = Val();
}

// ---- the natives

std::string ReadFileText(CallFrame& f, std::size_t i) {
  return ReadTextFile(ResolveScriptFile(f.Owner(), std::string(f.Str(i))));
}

void SaveFile(CallFrame& f, std::size_t i, std::string_view bytes) {
  WriteFileAtomic(ResolveScriptFile(f.Owner(), std::string(f.Str(i))), bytes);
}

void DeclareConstants(kpascal::ImportContext& c) {
  const auto integer = [&](std::string_view name, std::int64_t number) {
    kpascal::Value v;
    v.i = number;
    c.AddConstant(name, "LongInt", v);
  };
  integer("soFromBeginning", 0);
  integer("soFromCurrent", 1);
  integer("soFromEnd", 2);
  integer("fmCreate", fmCreate);
  integer("fmOpenRead", fmOpenRead);
  integer("fmOpenWrite", fmOpenWrite);
  integer("fmOpenReadWrite", fmOpenReadWrite);
  // The share modes exist so that scripts can name them; OpenFile does not evaluate them.
  integer("fmShareCompat", 0x0000);
  integer("fmShareExclusive", 0x0010);
  integer("fmShareDenyWrite", 0x0020);
  integer("fmShareDenyRead", 0x0030);
  integer("fmShareDenyNone", 0x0040);
  integer("SecsPerDay", 86400);
  integer("MSecPerDay", 86400000);
  integer("DateDelta", 693594);
}

void DeclarePersistent(kpascal::ImportContext& c) {
  c.AddClass("TPersistent", "TObject").Method("procedure Assign(Source: TPersistent)", [](CallFrame& f) {
    auto& self = SelfAs<TScriptPersistent>(f);
    auto* source = ObjectArg<TScriptPersistent>(f, 0);
    // Nil, an object that is not persistent and a class that does not fit all give the same
    // conversion error. A freed source has already raised in ObjectArg.
    if (source == nullptr || !self.AssignFrom(*source))
      throw EConvertError("Cannot assign this object to a " + std::string(self.ClassType()->name));
  });

  c.AddClass("TComponent", "TPersistent")
      .Method("constructor Create(AOwner: TComponent)",
              [](CallFrame& f) {
                auto* made = new TScriptComponent();
                // The frame gets the new object before the owner is looked up, because a freed
                // owner raises in ObjectArg.
                f.SetObject(made);
                made->SetOwner(ObjectArg<TScriptComponent>(f, 0));
              })
      .Method("function FindComponent(AName: string): TComponent",
              [](CallFrame& f) {
                for (const Val& v : SelfAs<TScriptComponent>(f).components) {
                  auto* child = static_cast<TScriptComponent*>(v.obj);
                  // Unnamed components are passed over, so searching for an empty name answers nil
                  // and not the first component without one. Only direct children are searched.
                  if (!child->name.empty() && SameTextAscii(child->name, f.Str(0))) {
                    f.result = v;
                    return;
                  }
                }
                f.SetObject(nullptr);
              })
      .Property("property Owner: TComponent read",
                [](CallFrame& f) { f.SetObject(SelfAs<TScriptComponent>(f).owner); })
      .Property(
          "property Name: string read write",
          [](CallFrame& f) { f.SetStr(SelfAs<TScriptComponent>(f).name); },
          [](CallFrame& f) { SelfAs<TScriptComponent>(f).name = std::string(f.Str(0)); })
      .Property(
          "property Tag: LongInt read write", [](CallFrame& f) { f.SetInt(SelfAs<TScriptComponent>(f).tag); },
          [](CallFrame& f) { SelfAs<TScriptComponent>(f).tag = static_cast<std::int32_t>(f.Int(0)); })
      .Property("property ComponentCount: Integer read",
                [](CallFrame& f) {
                  f.SetInt(static_cast<std::int64_t>(SelfAs<TScriptComponent>(f).components.size()));
                })
      .Property("property Components[Index: Integer]: TComponent read", [](CallFrame& f) {
        const auto& list = SelfAs<TScriptComponent>(f).components;
        const std::int64_t i = f.Int(0);
        if (i < 0 || i >= static_cast<std::int64_t>(list.size())) IndexError(i);
        f.result = list[static_cast<std::size_t>(i)];
      });
}

// Natives of the string lists fetch their object here and not through SelfAs, because an OnChange
// event fired by the call needs the running program.
TScriptStrings& Strings(CallFrame& f) {
  auto& self = SelfAs<TScriptStrings>(f);
  self.program = &f.Owner();
  return self;
}

// Declares a class's methods and properties with natives that hold a borrowed list's write
// section for the call.
class SharedListType {
 public:
  explicit SharedListType(kpascal::ImportType& type) : type_(type) {}
  SharedListType& Method(std::string_view declaration, kpascal::Native fn) {
    type_.Method(declaration, Locked(std::move(fn)));
    return *this;
  }
  /// A method that reads another list: it takes the sections itself, one at a time.
  SharedListType& SelfLockingMethod(std::string_view declaration, kpascal::Native fn) {
    // Wrapping such a method as well would hold this list's section while the other list's is
    // entered, the situation that Snapshot exists to avoid.
    type_.Method(declaration, std::move(fn));
    return *this;
  }
  SharedListType& Property(std::string_view declaration, kpascal::Native get, kpascal::Native set = {}) {
    type_.Property(declaration, Locked(std::move(get)), Locked(std::move(set)));
    return *this;
  }

 private:
  static kpascal::Native Locked(kpascal::Native fn) {
    // An absent setter stays absent. Wrapping it would make a read-only property look writable and
    // call an empty function.
    if (!fn) return fn;
    return [fn = std::move(fn)](CallFrame& f) {
      // Does not raise by itself: without a string list as its object, as in a constructor, the
      // native runs unlocked and makes its own checks.
      auto* self = dynamic_cast<TScriptStrings*>(f.Self());
      if (self == nullptr) return fn(f);
      TScriptStrings::SharedWrite write(*self);
      fn(f);
    };
  }
  kpascal::ImportType& type_;
};

void DeclareStrings(kpascal::ImportContext& c) {
  SharedListType(c.AddClass("TStrings", "TPersistent"))
      .Method("function Add(S: string): Integer",
              [](CallFrame& f) { f.SetInt(Strings(f).list.Add(std::string(f.Str(0)))); })
      .Method("procedure Append(S: string)", [](CallFrame& f) { Strings(f).list.Add(std::string(f.Str(0))); })
      .SelfLockingMethod("procedure AddStrings(Strings: TStrings)",
                         [](CallFrame& f) {
                           auto& self = Strings(f);
                           if (auto* other = ObjectArg<TScriptStrings>(f, 0)) {
                             // Copying first also makes it possible to add a list to itself: three
                             // lines become six, and the loop does not chase its own additions. A
                             // nil argument adds nothing.
                             const TScriptStrings::Lines lines = other->Snapshot();
                             TScriptStrings::SharedWrite write(self);
                             self.AddLines(lines, false);
                           }
                         })
      .Method("function AddObject(S: string; AObject: TObject): Integer",
              [](CallFrame& f) {
                auto& self = Strings(f);
                f.SetInt(self.list.AddObject(std::string(f.Str(0)), self.Slot(f.Arg(1))));
              })
      .Method("procedure Insert(Index: Integer; S: string)",
              [](CallFrame& f) { Strings(f).list.Insert(IndexArg(f, 0), std::string(f.Str(1))); })
      .Method("procedure Delete(Index: Integer)",
              [](CallFrame& f) { Strings(f).list.Delete(IndexArg(f, 0)); })
      .Method("procedure Clear",
              [](CallFrame& f) {
                auto& self = Strings(f);
                self.list.Clear();
                self.objects.clear();
              })
      .Method("procedure Exchange(Index1, Index2: Integer)",
              [](CallFrame& f) { Strings(f).list.Exchange(IndexArg(f, 0), IndexArg(f, 1)); })
      .Method("procedure Move(CurIndex, NewIndex: Integer)",
              [](CallFrame& f) { Strings(f).list.Move(IndexArg(f, 0), IndexArg(f, 1)); })
      .Method("function IndexOf(S: string): Integer",
              [](CallFrame& f) { f.SetInt(Strings(f).list.IndexOf(f.Str(0))); })
      .Method("function IndexOfName(Name: string): Integer",
              [](CallFrame& f) { f.SetInt(Strings(f).list.IndexOfName(f.Str(0))); })
      .Method("function IndexOfObject(AObject: TObject): Integer",
              [](CallFrame& f) {
                auto& self = Strings(f);
                const Val& object = f.Arg(0);
                // Compares object identity, not content, and answers the first line that carries
                // the object, or -1.
                for (int i = 0; i < self.list.Count(); ++i)
                  if (self.ObjectOf(i).obj == object.obj && object.tag == Tag::Obj) return f.SetInt(i);
                f.SetInt(-1);
              })
      .SelfLockingMethod(
          "function Equals(Strings: TStrings): Boolean",
          [](CallFrame& f) {
            auto& self = Strings(f);
            auto* other = ObjectArg<TScriptStrings>(f, 0);
            if (other == nullptr) return f.SetBool(false);
            // The two sections are taken one after the other. Only the texts count, exactly and in
            // order; attached objects are ignored, and lists of different length are unequal.
            const TScriptStrings::Lines mine = self.Snapshot();
            const TScriptStrings::Lines theirs = other->Snapshot();
            f.SetBool(std::equal(mine.begin(), mine.end(), theirs.begin(), theirs.end(),
                                 [](const auto& a, const auto& b) { return a.first == b.first; }));
          })
      .Method("procedure BeginUpdate", [](CallFrame& f) { Strings(f).list.BeginUpdate(); })
      .Method("procedure EndUpdate",
              [](CallFrame& f) {
                auto& self = Strings(f);
                // An EndUpdate without a BeginUpdate is ignored, so a script cannot take the
                // counter below zero.
                if (self.list.UpdateCount() > 0) self.list.EndUpdate();
              })
      .Method("procedure LoadFromFile(FileName: string)",
              [](CallFrame& f) {
                auto& self = Strings(f);
                // The file is read before anything is cleared; if that raises, the list keeps its
                // lines and objects.
                const std::string text = ReadFileText(f, 0);
                self.objects.clear();
                self.list.SetText(text);
              })
      .Method("procedure SaveToFile(FileName: string)",
              [](CallFrame& f) { SaveFile(f, 0, Strings(f).list.Text()); })
      .Method("procedure LoadFromStream(Stream: TStream)",
              [](CallFrame& f) {
                auto& self = Strings(f);
                TScriptStream* stream = ObjectArg<TScriptStream>(f, 0);
                if (stream == nullptr) kpascal::Raise(kpascal::rt::kNullPointer);
                // Reads from the stream's current position, so a script that has just written the
                // stream must set Position to 0 first. TMemoryStream.LoadFromStream, by contrast,
                // rewinds its source.
                const std::string text = stream->ReadRest();
                self.objects.clear();
                self.list.SetText(text);
              })
      .Method("procedure SaveToStream(Stream: TStream)",
              [](CallFrame& f) {
                auto& self = Strings(f);
                TScriptStream* stream = ObjectArg<TScriptStream>(f, 0);
                if (stream == nullptr) kpascal::Raise(kpascal::rt::kNullPointer);
                stream->WriteAll(self.list.Text());
              })
      .Property("property Count: Integer read", [](CallFrame& f) { f.SetInt(Strings(f).list.Count()); })
      .Property(
          "property Text: string read write", [](CallFrame& f) { f.SetStr(Strings(f).list.Text()); },
          [](CallFrame& f) {
            auto& self = Strings(f);
            self.objects.clear();
            self.list.SetText(f.Str(0));
          })
      .Property(
          "property CommaText: string read write",
          [](CallFrame& f) { f.SetStr(Strings(f).list.CommaText()); },
          [](CallFrame& f) {
            auto& self = Strings(f);
            self.objects.clear();
            self.list.SetCommaText(f.Str(0));
          })
      .Property("property Names[Index: Integer]: string read",
                [](CallFrame& f) { f.SetStr(Strings(f).list.Name(IndexArg(f, 0))); })
      .Property("property ValueFromIndex[Index: Integer]: string read",
                [](CallFrame& f) { f.SetStr(Strings(f).list.ValueFromIndex(IndexArg(f, 0))); })
      .Property(
          "property Values[Name: string]: string read write",
          [](CallFrame& f) { f.SetStr(Strings(f).list.Value(f.Str(0))); },
          [](CallFrame& f) { Strings(f).list.SetValue(std::string(f.Str(0)), std::string(f.Str(1))); })
      .Property(
          "property Objects[Index: Integer]: TObject read write",
          [](CallFrame& f) { f.result = Strings(f).ObjectOf(IndexArg(f, 0)); },
          [](CallFrame& f) {
            auto& self = Strings(f);
            const int index = IndexArg(f, 0);
            const std::uint32_t data = self.list.GetData(index);
            // A line that has a slot reuses it, so repeated assignments do not lengthen the
            // vector, and assigning nil empties the slot. A line without one gets its first slot
            // through Slot.
            if (data != 0 && data <= self.objects.size())
              self.objects[data - 1] = f.Arg(1);
            else
              self.list.PutData(index, self.Slot(f.Arg(1)));
          })
      .Property(
          "property Strings[Index: Integer]: string read write; default",
          [](CallFrame& f) { f.SetStr(Strings(f).list.Get(IndexArg(f, 0))); },
          [](CallFrame& f) { Strings(f).list.Put(IndexArg(f, 0), std::string(f.Str(1))); });

  SharedListType(c.AddClass("TStringList", "TStrings"))
      .Method("constructor Create", [](CallFrame& f) { f.SetObject(new TScriptStringList()); })
      .Method("function Find(S: string; var Index: Integer): Boolean",
              [](CallFrame& f) {
                int index = 0;
                const bool found = Strings(f).list.Find(f.Str(0), index);
                // The index is handed back whether or not the text was found; the result tells
                // which.
                f.SetArgInt(1, index);
                f.SetBool(found);
              })
      .Method("procedure Sort", [](CallFrame& f) { Strings(f).list.Sort(); })
      .Property(
          "property Duplicates: TDuplicates read write",
          [](CallFrame& f) { f.SetInt(static_cast<std::int64_t>(Strings(f).list.Duplicates())); },
          [](CallFrame& f) {
            // The number is held to the three values of TDuplicates before the cast, so 7 becomes
            // 2 and the enumeration never takes an undeclared value.
            Strings(f).list.SetDuplicates(
                static_cast<TStringList::TDuplicates>(std::clamp<std::int64_t>(f.Int(0), 0, 2)));
          })
      .Property(
          "property Sorted: Boolean read write", [](CallFrame& f) { f.SetBool(Strings(f).list.Sorted()); },
          [](CallFrame& f) { Strings(f).list.SetSorted(f.Bool(0)); })
      .Property(
          "property CaseSensitive: Boolean read write",
          [](CallFrame& f) { f.SetBool(Strings(f).list.CaseSensitive()); },
          [](CallFrame& f) { Strings(f).list.SetCaseSensitive(f.Bool(0)); })
      .Property(
          "property OnChange: TNotifyEvent read write", [](CallFrame& f) { f.result = Strings(f).onChange; },
          [](CallFrame& f) { Strings(f).onChange = f.Arg(0); })
      .Property(
          "property OnChanging: TNotifyEvent read write",
          [](CallFrame& f) { f.result = Strings(f).onChanging; },
          [](CallFrame& f) { Strings(f).onChanging = f.Arg(0); });
}

TScriptStream& StreamArg(CallFrame& f, std::size_t i) {
  TScriptStream* stream = ObjectArg<TScriptStream>(f, i);
  if (stream == nullptr) kpascal::Raise(kpascal::rt::kNullPointer);
  return *stream;
}

std::string ReadBytes(TScriptStream& stream, std::int64_t count) {
  // The buffer is made for the full count and then cut to what was read: asking for 100 bytes with
  // 30 left gives a string of 30.
  std::string buffer(static_cast<std::size_t>(Clamp32(count)), '\0');
  buffer.resize(
      static_cast<std::size_t>(stream.Read(buffer.data(), static_cast<std::int64_t>(buffer.size()))));
  return buffer;
}

void DeclareStreams(kpascal::ImportContext& c) {
  c.AddClass("TStream", "TObject")
      .Method("function Read(var Buffer: string; Count: LongInt): LongInt",
              [](CallFrame& f) {
                const std::string bytes = ReadBytes(SelfAs<TScriptStream>(f), f.Int(1));
                f.SetArgStr(0, bytes);
                f.SetInt(static_cast<std::int64_t>(bytes.size()));
              })
      .Method("function Write(const Buffer: string; Count: LongInt): LongInt",
              [](CallFrame& f) {
                const std::string_view bytes = f.Str(0);
                // Count is limited to the string's length, so Count 10 with a string of 4 bytes
                // writes 4. WriteBuffer raises in that case.
                const auto n =
                    std::min<std::int64_t>(Clamp32(f.Int(1)), static_cast<std::int64_t>(bytes.size()));
                f.SetInt(SelfAs<TScriptStream>(f).Write(bytes.data(), n));
              })
      .Method("function Seek(Offset: Int64; Origin: Word): Int64",
              [](CallFrame& f) {
                f.SetInt(SelfAs<TScriptStream>(f).Seek(
                    f.Int(0), static_cast<int>(std::clamp<std::int64_t>(f.Int(1), 0, 2))));
              })
      .Method("procedure ReadBuffer(var Buffer: string; Count: LongInt)",
              [](CallFrame& f) {
                const std::int64_t count = Clamp32(f.Int(1));
                const std::string bytes = ReadBytes(SelfAs<TScriptStream>(f), count);
                // Checked before the argument is set: on a short read the script's Buffer keeps
                // its old content, although the stream has already moved on.
                if (static_cast<std::int64_t>(bytes.size()) != count) throw EReadError("Stream read error");
                f.SetArgStr(0, bytes);
              })
      .Method("procedure WriteBuffer(const Buffer: string; Count: LongInt)",
              [](CallFrame& f) {
                const std::string_view bytes = f.Str(0);
                const std::int64_t count = Clamp32(f.Int(1));
                if (count > static_cast<std::int64_t>(bytes.size())) throw EWriteError("Stream write error");
                SelfAs<TScriptStream>(f).WriteAll(bytes.substr(0, static_cast<std::size_t>(count)));
              })
      .Method("function CopyFrom(Source: TStream; Count: Int64): Int64",
              [](CallFrame& f) {
                auto& self = SelfAs<TScriptStream>(f);
                TScriptStream& source = StreamArg(f, 0);
                std::int64_t count = f.Int(1);
                // Only this case rewinds the source; a positive count copies from where the source
                // stands.
                if (count <= 0) {  // everything, from the start
                  source.Seek(0, 0);
                  count = source.Size();
                }
                std::int64_t done = 0;
                std::string buffer(64 * 1024, '\0');
                while (done < count) {
                  // Copies in blocks of at most 64 KiB: 150000 bytes go as 65536, 65536 and 18928.
                  // If the source ends early an error is raised, and the blocks written before it
                  // stay in the target.
                  const std::int64_t want =
                      std::min<std::int64_t>(count - done, static_cast<std::int64_t>(buffer.size()));
                  if (source.Read(buffer.data(), want) != want) throw EReadError("Stream read error");
                  self.WriteAll(std::string_view(buffer.data(), static_cast<std::size_t>(want)));
                  done += want;
                }
                f.SetInt(done);
              })
      .Property(
          "property Position: Int64 read write",
          [](CallFrame& f) { f.SetInt(SelfAs<TScriptStream>(f).Seek(0, 1)); },
          [](CallFrame& f) { SelfAs<TScriptStream>(f).Seek(f.Int(0), 0); })
      .Property(
          "property Size: Int64 read write", [](CallFrame& f) { f.SetInt(SelfAs<TScriptStream>(f).Size()); },
          [](CallFrame& f) { SelfAs<TScriptStream>(f).SetSize(f.Int(0)); });

  c.AddClass("THandleStream", "TStream")
      .Method("constructor Create(AHandle: Integer)",
              [](CallFrame& f) { f.SetObject(new TScriptHandleStream(static_cast<int>(f.Int(0)), false)); })
      .Property("property Handle: Integer read",
                [](CallFrame& f) { f.SetInt(SelfAs<TScriptHandleStream>(f).Handle()); });

  c.AddClass("TFileStream", "THandleStream")
      .Method("constructor Create(FileName: string; Mode: Word)", [](CallFrame& f) {
        // Opened before the stream object is made, so a failed open leaves no half-built stream.
        // The stream then owns the descriptor and closes it on Free or with its last reference.
        const int fd = OpenFile(ResolveScriptFile(f.Owner(), std::string(f.Str(0))), f.Int(1));
        f.SetObject(new TScriptFileStream(fd, true));
      });

  // Both methods save the whole content from its first byte, whatever the position is, and do not
  // move it.
  c.AddClass("TCustomMemoryStream", "TStream")
      .Method("procedure SaveToStream(Stream: TStream)",
              [](CallFrame& f) { StreamArg(f, 0).WriteAll(SelfAs<TScriptMemoryStream>(f).data); })
      .Method("procedure SaveToFile(FileName: string)",
              [](CallFrame& f) { SaveFile(f, 0, SelfAs<TScriptMemoryStream>(f).data); });

  c.AddClass("TMemoryStream", "TCustomMemoryStream")
      .Method("constructor Create", [](CallFrame& f) { f.SetObject(new TScriptMemoryStream()); })
      .Method("procedure Clear", [](CallFrame& f) { SelfAs<TScriptMemoryStream>(f).SetSize(0); })
      .Method("procedure LoadFromStream(Stream: TStream)",
              [](CallFrame& f) {
                auto& self = SelfAs<TScriptMemoryStream>(f);
                TScriptStream& source = StreamArg(f, 0);
                // Takes the whole source whatever its position, and leaves the source at its end.
                // The old content is replaced only once the read has returned.
                source.Seek(0, 0);
                self.data = source.ReadRest();
                self.position = 0;
              })
      .Method("procedure LoadFromFile(FileName: string)",
              [](CallFrame& f) {
                auto& self = SelfAs<TScriptMemoryStream>(f);
                self.data = ReadWholeFile(ResolveScriptFile(f.Owner(), std::string(f.Str(0))));
                self.position = 0;
              })
      .Method("procedure SetSize(NewSize: Int64)",
              [](CallFrame& f) { SelfAs<TScriptMemoryStream>(f).SetSize(f.Int(0)); });

  c.AddClass("TStringStream", "TStream")
      .Method("constructor Create(AString: string)",
              [](CallFrame& f) {
                auto* made = new TScriptStringStream();
                // The position stays at 0, so ReadString starts with the initial text and
                // WriteString overwrites it: 'abcdef' becomes 'XYcdef' after writing 'XY'.
                // DataString answers everything regardless of the position.
                made->data = std::string(f.Str(0));
                f.SetObject(made);
              })
      .Method("function ReadString(Count: LongInt): string",
              [](CallFrame& f) { f.SetStr(ReadBytes(SelfAs<TScriptMemoryStream>(f), f.Int(0))); })
      .Method("procedure WriteString(AString: string)",
              [](CallFrame& f) { SelfAs<TScriptMemoryStream>(f).WriteAll(f.Str(0)); })
      .Property("property DataString: string read",
                [](CallFrame& f) { f.SetStr(SelfAs<TScriptMemoryStream>(f).data); });

  c.AddClass("TResourceStream", "TCustomMemoryStream")
      .Method("constructor Create(Instance: LongInt; ResName: string; ResType: string)",
              [](CallFrame& f) {
                // Programs on this system carry no resources.
                throw EResNotFound("Resource " + std::string(f.Str(1)) + " not found");
              })
      .Method(
          "constructor CreateFromID(Instance: LongInt; ResID: Integer; ResType: string)",
          [](CallFrame& f) { throw EResNotFound("Resource " + std::to_string(f.Int(1)) + " not found"); });
}

TScriptBits& Bits(CallFrame& f) {
  return SelfAs<TScriptBits>(f);
}

void DeclareBits(kpascal::ImportContext& c) {
  c.AddClass("TBits", "TObject")
      .Method("constructor Create", [](CallFrame& f) { f.SetObject(new TScriptBits()); })
      .Method("function OpenBit: Integer",
              [](CallFrame& f) {
                const auto& bits = Bits(f).bits;
                const auto it = std::find(bits.begin(), bits.end(), false);
                // With every bit set the search stops at the end, so the answer equals Size, the
                // index of a bit that does not exist yet but can be set. Bits 1, 1, 0 answer 2.
                f.SetInt(static_cast<std::int64_t>(it - bits.begin()));
              })
      .Property(
          "property Size: Integer read write",
          [](CallFrame& f) { f.SetInt(static_cast<std::int64_t>(Bits(f).bits.size())); },
          [](CallFrame& f) {
            const std::int64_t size = f.Int(0);
            // Growing adds cleared bits and shrinking drops those beyond the new size.
            if (size < 0 || size > 0x7FFFFFFF) throw EBitsError("Bits index out of range");
            Bits(f).bits.resize(static_cast<std::size_t>(size));
          })
      .Property(
          "property Bits[Index: Integer]: Boolean read write; default",
          [](CallFrame& f) {
            const auto& bits = Bits(f).bits;
            const std::int64_t i = f.Int(0);
            if (i < 0) throw EBitsError("Bits index out of range");
            f.SetBool(i < static_cast<std::int64_t>(bits.size()) && bits[static_cast<std::size_t>(i)]);
          },
          [](CallFrame& f) {
            auto& bits = Bits(f).bits;
            const std::int64_t i = f.Int(0);
            // The highest index is one below the limit, so that the size after growing, index plus
            // one, still fits a 32-bit Integer. Setting Bits[9] in an empty set makes Size 10,
            // also when the value is False.
            if (i < 0 || i >= 0x7FFFFFFF) throw EBitsError("Bits index out of range");
            // Setting a bit past the end grows the set, as reading one there answers false.
            if (i >= static_cast<std::int64_t>(bits.size())) bits.resize(static_cast<std::size_t>(i) + 1);
            bits[static_cast<std::size_t>(i)] = f.Bool(1);
          });
}

TScriptCollection& Collection(CallFrame& f) {
  return SelfAs<TScriptCollection>(f);
}
TScriptCollectionItem& Item(CallFrame& f) {
  return SelfAs<TScriptCollectionItem>(f);
}

void DeclareCollectionItem(kpascal::ImportType& item) {
  item.Method("constructor Create(Collection: TCollection)",
              [](CallFrame& f) {
                auto* made = new TScriptCollectionItem();
                // Given to the frame before the collection argument is examined, as that can
                // raise. Without a collection the item stands alone and its Index is -1.
                f.SetObject(made);
                if (auto* collection = ObjectArg<TScriptCollection>(f, 0))
                  collection->Insert(made, collection->items.size());
              })
      .Property(
          "property Collection: TCollection read write",
          [](CallFrame& f) { f.SetObject(Item(f).collection); },
          [](CallFrame& f) { Item(f).SetCollection(ObjectArg<TScriptCollection>(f, 0)); })
      .Property("property ID: Integer read", [](CallFrame& f) { f.SetInt(Item(f).id); })
      .Property(
          "property Index: Integer read write",
          [](CallFrame& f) {
            auto& self = Item(f);
            f.SetInt(self.collection != nullptr ? self.collection->IndexOf(&self) : -1);
          },
          [](CallFrame& f) {
            auto& self = Item(f);
            TScriptCollection* owner = self.collection;
            if (owner == nullptr) return;
            const int from = owner->IndexOf(&self);
            const std::int64_t to = f.Int(0);
            if (to < 0 || to >= static_cast<std::int64_t>(owner->items.size())) IndexError(to);
            Val keep = std::move(owner->items[static_cast<std::size_t>(from)]);
            // The item is taken out before it is put back, so the given index is its final place:
            // in A, B, C, D, moving A to 2 gives B, C, A, D. Valid targets are therefore 0 to
            // Count - 1, and the id stays.
            owner->items.erase(owner->items.begin() + from);
            owner->items.insert(owner->items.begin() + to, std::move(keep));
          })
      .Property(
          "property DisplayName: string read write", [](CallFrame& f) { f.SetStr(Item(f).displayName); },
          [](CallFrame& f) { Item(f).displayName = std::string(f.Str(0)); });
}

void DeclareCollections(kpascal::ImportContext& c) {
  DeclareCollectionItem(c.AddClass("TCollectionItem", "TPersistent"));
  c.AddClass("TCollection", "TPersistent")
      .Method("constructor Create", [](CallFrame& f) { f.SetObject(new TScriptCollection()); })
      .Method("function Add: TCollectionItem",
              [](CallFrame& f) {
                auto& self = Collection(f);
                auto* item = new TScriptCollectionItem();
                // This item is not made by a script constructor, so its script class is set here
                // from the method's declared result.
                item->SetClassType(f.ResultType());
                f.SetObject(item);
                self.Insert(item, self.items.size());
              })
      .Method("function Insert(Index: Integer): TCollectionItem",
              [](CallFrame& f) {
                auto& self = Collection(f);
                const std::int64_t at = f.Int(0);
                // An index equal to Count is allowed and appends, whereas Delete and Items accept
                // only indexes of existing items.
                if (at < 0 || at > static_cast<std::int64_t>(self.items.size())) IndexError(at);
                auto* item = new TScriptCollectionItem();
                item->SetClassType(f.ResultType());
                f.SetObject(item);
                self.Insert(item, static_cast<std::size_t>(at));
              })
      .Method("procedure Delete(Index: Integer)",
              [](CallFrame& f) {
                auto& self = Collection(f);
                TScriptCollectionItem* item = self.At(f.Int(0));
                // Remove gives up the collection's reference, and Free still needs the object.
                // Removing first also means that the item's OnFree finds no collection to leave.
                Val keep = ObjectVal(item);
                self.Remove(item);
                item->Free();
              })
      .Method("procedure Clear",
              [](CallFrame& f) {
                auto& self = Collection(f);
                std::vector<Val> items = std::move(self.items);
                // The collection is already empty while its items are freed, and each item is
                // detached first so that it does not try to remove itself. The collection can be
                // used again afterwards.
                self.items.clear();
                for (Val& v : items) {
                  auto* item = static_cast<TScriptCollectionItem*>(v.obj);
                  item->collection = nullptr;
                  item->Free();
                }
              })
      .Method("procedure BeginUpdate", [](CallFrame& f) { ++Collection(f).updateCount; })
      .Method("procedure EndUpdate",
              [](CallFrame& f) {
                auto& self = Collection(f);
                if (self.updateCount > 0) --self.updateCount;
              })
      .Method("function FindItemID(ID: Integer): TCollectionItem",
              [](CallFrame& f) {
                for (const Val& v : Collection(f).items)
                  if (static_cast<TScriptCollectionItem*>(v.obj)->id == f.Int(0)) {
                    f.result = v;
                    return;
                  }
                f.SetObject(nullptr);
              })
      .Property("property Count: Integer read",
                [](CallFrame& f) { f.SetInt(static_cast<std::int64_t>(Collection(f).items.size())); })
      .Property("property Items[Index: Integer]: TCollectionItem read; default",
                [](CallFrame& f) { f.SetObject(Collection(f).At(f.Int(0))); });

  c.AddClass("TOwnedCollection", "TCollection")
      .Method("constructor Create(AOwner: TPersistent)",
              [](CallFrame& f) {
                auto* made = new TScriptOwnedCollection();
                // Holds the owner as a value, which GetOwner hands back unchanged.
                made->owner = f.Arg(0);
                f.SetObject(made);
              })
      .Method("function GetOwner: TPersistent", [](CallFrame& f) { f.result = Collection(f).owner; });
}

}  // namespace

// Measures by going to the end and back, so it needs a stream that can be positioned, and the
// position is the same afterwards. The memory stream overrides it with the length of its data.
std::int64_t TScriptStream::Size() {
  const std::int64_t at = Seek(0, 1);
  const std::int64_t end = Seek(0, 2);
  Seek(at, 0);
  return end;
}

// Collects from the current position until Read answers nothing. As Read reports an error as a
// short count, a failing descriptor gives the bytes read up to then.
std::string TScriptStream::ReadRest() {
  std::string out;
  char buffer[64 * 1024];
  for (;;) {
    const std::int64_t n = Read(buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// All or an error: bytes written before the failure stay in the stream, so a caller cannot take
// EWriteError to mean that nothing was written.
void TScriptStream::WriteAll(std::string_view bytes) {
  if (Write(bytes.data(), static_cast<std::int64_t>(bytes.size())) != static_cast<std::int64_t>(bytes.size()))
    throw EWriteError("Stream write error");
}

kpascal::Val SharedStringListVal(Ref<TStringsAdapter> list, Ref<IInterface> owner,
                                 const kpascal::Type* type) {
  // A missing list becomes nil for the script instead of a wrapper around nothing.
  if (!list) return Val();
  auto* strings = new TScriptStringList(std::move(list), std::move(owner));
  // No script constructor runs for this object, so the caller supplies the script class under
  // which the program sees it.
  strings->SetClassType(type);
  return ObjectVal(strings);
}

// For native code that receives a script value: null when it is nil or no stream, an error when
// the stream was freed. The pointer is not counted and is good only while the value's reference
// lasts.
TScriptStream* ScriptStreamOf(const kpascal::Val& value) {
  if (value.tag != Tag::Obj || value.obj == nullptr) return nullptr;
  auto* stream = dynamic_cast<TScriptStream*>(value.obj);
  if (stream != nullptr && stream->Freed()) kpascal::Raise(kpascal::rt::kNullPointer);
  return stream;
}

std::filesystem::path ResolveScriptFile(kpascal::Executable& program, const std::string& name) {
  // The key is the address of the constant, unique in the process, so its content does not matter.
  const auto& slot = program.Attachment(&kResolverKey);
  if (slot != nullptr) {
    const auto& resolver = *static_cast<const ScriptFileResolver*>(slot.get());
    if (resolver) return resolver(name);
  }
  std::string slashes = name;
  // Without a resolver only the separators change: data\list.txt becomes data/list.txt. A name
  // that is still relative is then resolved by the system against the process's current directory.
  std::replace(slashes.begin(), slashes.end(), '\\', '/');
  return slashes;
}

// The enumerations and the event type are named in the headings of the list classes below. Each
// parent class is declared before the classes derived from it.
void TPSImport_Classes::Declare(kpascal::ImportContext& context) const {
  context.AddType("TAlignment", "(taLeftJustify, taRightJustify, taCenter)");
  context.AddType("TDuplicates", "(dupIgnore, dupAccept, dupError)");
  context.AddType("TNotifyEvent", "procedure(Sender: TObject) of object");
  DeclareConstants(context);
  DeclarePersistent(context);
  DeclareStrings(context);
  DeclareStreams(context);
  DeclareBits(context);
  DeclareCollections(context);
}

void TPSImport_Classes::Attach(kpascal::Executable& program) {
  // The program gets its own copy of the resolver, so file calls do not depend on this import
  // object while the script runs. It must be attached before the script's first file access, or
  // the plain fallback applies.
  program.Attachment(&kResolverKey) = std::make_shared<ScriptFileResolver>(resolver_);
}

}  // namespace kes

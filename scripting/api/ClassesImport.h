#pragma once

// The engine's standard class library as scripts see it: TPersistent, TComponent, the string
// lists over core's TStringList, the stream family, TBits and the collections, with their
// constants and types.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/object/Interface.h"
#include "platform/pascal/Import.h"

namespace kes {

class TStringsAdapter;

/// Turns a file name as a script wrote it into the name the system opens (folder separators,
/// legacy Windows names, the host's working folder). Called on the script's thread.
using ScriptFileResolver = std::function<std::filesystem::path(const std::string& name)>;

/// The file name a script's file function opens: through the resolver the program's host
/// attached with its TPSImport_Classes, or with only "\" turned into "/" when there is none.
std::filesystem::path ResolveScriptFile(kpascal::Executable& program, const std::string& name);

/// A stream object of scripts: the base of TMemoryStream, TStringStream, THandleStream and
/// TFileStream, so that other imports read and write whatever stream a script hands them. Used on
/// the thread running the script; owned by the script's program.
class TScriptStream : public kpascal::ScriptObject {
 public:
  /// Bytes read into `buffer` (at most `count`).
  virtual std::int64_t Read(char* buffer, std::int64_t count) = 0;
  /// Bytes written.
  virtual std::int64_t Write(const char* buffer, std::int64_t count) = 0;
  /// The new position; origin 0 from the start, 1 from the position, 2 from the end.
  virtual std::int64_t Seek(std::int64_t offset, int origin) = 0;
  virtual std::int64_t Size();
  virtual void SetSize(std::int64_t size) = 0;

  /// Everything from the position to the end.
  std::string ReadRest();
  /// All of `bytes`, or EWriteError "Stream write error".
  void WriteAll(std::string_view bytes);
};

/// The stream behind a script value: null for nil and for objects that are not streams; a freed
/// stream raises "Null Pointer Exception".
TScriptStream* ScriptStreamOf(const kpascal::Val& value);

/// A script TStringList (made as `type`, the class library's TStringList) over the list that
/// `list` wraps and `owner` owns: every call works on the owner's lines inside the adapter's
/// write section, the object keeps `owner` alive, its OnChange and OnChanging never fire, and a
/// script's Free raises "Null Pointer Exception" instead of freeing it. Nil for a null list.
kpascal::Val SharedStringListVal(Ref<TStringsAdapter> list, Ref<IInterface> owner, const kpascal::Type* type);

/// The class library import (TPSImport_Classes). Its declarations are the same for every host;
/// the resolver is the one of the host it was made for and reaches that host's programs when
/// they are attached. Immutable; Declare from any thread, Attach on the host's thread.
class TPSImport_Classes final : public kpascal::ImportComponent {
 public:
  explicit TPSImport_Classes(ScriptFileResolver resolver = {}) : resolver_(std::move(resolver)) {}
  std::string_view Name() const override { return "Classes"; }
  void Declare(kpascal::ImportContext& context) const override;
  void Attach(kpascal::Executable& program) override;

 private:
  ScriptFileResolver resolver_;
};

}  // namespace kes

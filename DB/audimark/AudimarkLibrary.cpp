/*
 * Opens one shared client library for the whole process and hands out its entry points as a table
 * of function pointers. Load, LoadedFile and Unload work on a single state object behind one
 * mutex. Load fills a local table first and publishes handle, file name and table together once
 * every symbol is found, so a failed load leaves the state empty and a later call can try again.
 */
#include "DB/audimark/AudimarkLibrary.h"

#include <dlfcn.h>

#include <mutex>

#include "core/i18n/Translation.h"
#include "core/object/Exceptions.h"

namespace kes {

namespace {

struct LibraryState {
  std::mutex mutex;
  void* handle = nullptr;
  std::string file;
  AudimarkFunctions functions;

  ~LibraryState() {
    if (handle) dlclose(handle);
  }
};

LibraryState& State() {
  // Destroyed at program end, after main has released the instance and its databases.
  static LibraryState state;
  return state;
}

// F is deduced from the slot, and the cast accepts whatever address dlsym returns. Name and slot
// must therefore match at each call, as the compiler can't check the pair.
template <class F>
void Resolve(void* library, const char* name, F& slot) {
  void* symbol = dlsym(library, name);
  if (!symbol) throw Exception(TrFormat("GetProcAddress failed: %s", {name}));
  slot = reinterpret_cast<F>(symbol);
}

}  // namespace

const AudimarkFunctions& AudimarkLibrary::Load(const std::string& fileName) {
  LibraryState& state = State();
  std::lock_guard lock(state.mutex);
  if (state.handle) return state.functions;
  // RTLD_NOW makes unresolved functions fail here instead of at a first call during playout;
  // RTLD_LOCAL keeps the library's symbols out of later symbol lookups.
  void* library = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    // Read before any other dl call, because dlerror reports the latest error and clears it.
    const char* reason = dlerror();
    throw Exception(TrFormat("Error loading %s: %s", {fileName, reason ? reason : "unknown error"}));
  }
  AudimarkFunctions f;
  try {
    Resolve(library, "amGetLibVersion", f.GetLibVersion);
    Resolve(library, "amNotifyMessage", f.NotifyMessage);
    Resolve(library, "amNew", f.New);
    Resolve(library, "amRequestLibVersion", f.RequestLibVersion);
    Resolve(library, "amDelete", f.Delete);
    Resolve(library, "amSetCredentials", f.SetCredentials);
    Resolve(library, "amGetCredentials", f.GetCredentials);
    Resolve(library, "amGetStatus", f.GetStatus);
    Resolve(library, "amGetRadioParams", f.GetRadioParams);
    Resolve(library, "amGetRadios", f.GetRadios);
    Resolve(library, "amSetCallback", f.SetCallback);
    Resolve(library, "amNewBlock", f.NewBlock);
    Resolve(library, "amDeleteBlock", f.DeleteBlock);
    Resolve(library, "amGetBlockStatus", f.GetBlockStatus);
    Resolve(library, "amReadBlock", f.ReadBlock);
    Resolve(library, "amRegisterBlock", f.RegisterBlock);
    Resolve(library, "amGetBlockBytes", f.GetBlockBytes);
    Resolve(library, "amGetBlockMillisecs", f.GetBlockMillisecs);
  } catch (...) {
    dlclose(library);
    throw;
  }
  state.handle = library;
  state.file = fileName;
  state.functions = f;
  return state.functions;
}

std::string AudimarkLibrary::LoadedFile() {
  LibraryState& state = State();
  std::lock_guard lock(state.mutex);
  return state.file;
}

void AudimarkLibrary::Unload() noexcept {
  LibraryState& state = State();
  std::lock_guard lock(state.mutex);
  if (!state.handle) return;
  dlclose(state.handle);
  // Cleared so that the destructor of the state doesn't close the handle a second time.
  state.handle = nullptr;
  state.file.clear();
  state.functions = {};
}

}  // namespace kes

#pragma once

#include <exception>
#include <functional>
#include <string>

namespace kes::test {

/// The what() of the exception that `f` raises, "(no error)" when it raises none. Test thread.
inline std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace kes::test

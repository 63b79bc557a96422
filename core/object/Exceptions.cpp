/*
 * Recovers the text of a captured exception by rethrowing it locally.
 */
#include "core/object/Exceptions.h"

namespace kes {

std::string ExceptionText(std::exception_ptr e) {
  // Rethrowing a null pointer is undefined.
  if (!e) return {};
  try {
    std::rethrow_exception(e);
  } catch (const Exception& x) {
    return x.Message();
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace kes

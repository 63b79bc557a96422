#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace kes {

/// Root of the system's exceptions: one UTF-8 message text and the class name that logs and
/// scripts show. Thrown on any thread; never let one cross a thread body, a C callback or a GUI
/// event handler.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }
  virtual std::string_view ClassName() const noexcept { return "Exception"; }

 private:
  std::string message_;
};

#define KES_EXCEPTION(Name, Base)                                          \
  class Name : public Base {                                               \
   public:                                                                 \
    using Base::Base;                                                      \
    std::string_view ClassName() const noexcept override { return #Name; } \
  };

/// A handler failure meant for the system log: every queue kind logs its text as an error.
KES_EXCEPTION(EMessage, Exception)
/// "Invalid pointer operation.": freeing an object that still has interface references.
KES_EXCEPTION(EInvalidPointer, Exception)
KES_EXCEPTION(EListError, Exception)
KES_EXCEPTION(EConvertError, Exception)
KES_EXCEPTION(EIntOverflow, Exception)
KES_EXCEPTION(ERangeError, Exception)
KES_EXCEPTION(EInvalidOp, Exception)
KES_EXCEPTION(EIntfCastError, Exception)
KES_EXCEPTION(EVariantError, Exception)
KES_EXCEPTION(EAbstractError, Exception)
KES_EXCEPTION(EOSError, Exception)
KES_EXCEPTION(EFOpenError, EOSError)
KES_EXCEPTION(EFCreateError, EOSError)
/// A silent end of an operation the user cancelled: reported to nobody.
KES_EXCEPTION(EAbort, Exception)

inline constexpr const char* kInvalidPointerText = "Invalid pointer operation.";

/// The text of an exception in flight for logs: the message of ours, what() of others.
std::string ExceptionText(std::exception_ptr e);

}  // namespace kes

#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

struct xcb_connection_t;

namespace kes::os {

/// The error of a window-message request; `Code` is the X error code (0 when the X server gave
/// none, e.g. no window has the title asked for).
class WindowMessageError : public std::runtime_error {
 public:
  WindowMessageError(const std::string& what, int code) : std::runtime_error(what), code_(code) {}
  int Code() const noexcept { return code_; }

 private:
  int code_;
};

/// The message number the server posts its input events with (in data32[0] of the event).
inline constexpr std::uint32_t kWindowMessageInput = 1024;

/// Registered window messages between programs on an X11 display, on an xcb connection of its
/// own: a registered message is the X atom of its name, a message is a format-32 ClientMessage
/// (message_type the atom, data32[0] and [1] the two parameters), the client is an unmapped
/// InputOnly window. One reader thread receives the input events sent to the client window and
/// the destruction of the server window, and calls the handlers under the object's lock, so none
/// runs after Close returns. Every method from any thread; the handlers must only post.
class X11WindowMessages {
 public:
  /// An input event: the server's data32[1] and [2] as signed numbers.
  using InputHandler = std::function<void(std::int32_t input, std::int32_t value)>;
  /// The server window was destroyed or the display lost: reported once, after which posting
  /// raises until reopened.
  using LostHandler = std::function<void(const std::string& text)>;

  X11WindowMessages() = default;
  ~X11WindowMessages();
  X11WindowMessages(const X11WindowMessages&) = delete;
  X11WindowMessages& operator=(const X11WindowMessages&) = delete;

  /// Connects to $DISPLAY and starts the reader thread. WindowMessageError "Window messages need
  /// an X11 display" without one.
  void Open(InputHandler onInput, LostHandler onLost);
  /// Destroys the client window, stops the reader and disconnects. Safe when not open.
  void Close() noexcept;

  /// The atom of `name` (made when new). WindowMessageError with the X error code on failure
  /// (an empty name is refused with BadValue, as no message may be nameless).
  std::uint32_t RegisterMessage(const std::string& name);
  /// The top-level window whose _NET_WM_NAME (else WM_NAME) is `title` exactly: among the
  /// window manager's _NET_CLIENT_LIST when it keeps one, else among the root's children. It
  /// becomes the server window, whose destruction is reported. 0 when none has that title.
  std::uint32_t FindServerWindow(const std::string& title);
  /// Makes the unmapped InputOnly client window that receives the input events.
  std::uint32_t CreateClientWindow();
  /// Posts message `atom` with the two parameters to the server window. WindowMessageError
  /// "no server window" when none was found or it has gone, else the X error code.
  void PostToServer(std::uint32_t atom, std::uint32_t wParam, std::uint32_t lParam);
  /// True while a server window is known and not destroyed.
  bool HasServer();

 private:
  void Read();
  void ReadEvents();
  void Lost(const std::string& text);

  std::mutex mutex_;
  ::xcb_connection_t* connection_ = nullptr;
  std::uint32_t root_ = 0;
  std::uint32_t rootVisual_ = 0;
  std::uint32_t client_ = 0;
  std::uint32_t server_ = 0;
  bool lost_ = false;
  InputHandler onInput_;
  LostHandler onLost_;
  int stopFd_ = -1;
  std::thread reader_;
};

}  // namespace kes::os

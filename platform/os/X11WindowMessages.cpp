/*
 * Exchanges small numeric messages with another program's window through X client messages. Open
 * connects and starts a reader thread, FindServerWindow picks the target by its title and watches
 * it, PostToServer sends to it, and CreateClientWindow makes the window on which answers arrive.
 * The reader passes input messages to onInput_ and reports a destroyed target or a dead display
 * through Lost. mutex_ guards the window numbers, lost_ and the handlers, and both handlers run
 * with it held, so they must not call back into the object.
 */
#include "platform/os/X11WindowMessages.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace kes::os {

namespace {

struct Free {
  void operator()(void* p) const noexcept { std::free(p); }
};
template <class T>
using XcbPtr = std::unique_ptr<T, Free>;

constexpr int kBadValue = 2;  // the X protocol's error code of a refused argument

// Looks the name up and creates the atom if there is none, because only_if_exists is 0. A result
// of 0 with errorCode 0 means that no reply came and the server named no error, as on a lost
// connection.
std::uint32_t InternAtom(xcb_connection_t* connection, std::string_view name, int& errorCode) {
  XcbPtr<xcb_generic_error_t> error;
  xcb_generic_error_t* raw = nullptr;
  XcbPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()),
      &raw));
  error.reset(raw);
  errorCode = error ? error->error_code : 0;
  return reply ? reply->atom : 0;
}

/// The bytes of property `atom` of `window` in a reply; nullopt-like false when it is absent.
bool PropertyText(xcb_get_property_reply_t* reply, std::string& text) {
  // Only 8-bit data counts as text, whatever its declared type, and the bytes are taken without
  // conversion. A property that exists but is empty still answers true.
  if (!reply || reply->type == XCB_NONE || reply->format != 8) return false;
  const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply));
  text.assign(bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply)));
  return true;
}

}  // namespace

X11WindowMessages::~X11WindowMessages() {
  Close();
}

void X11WindowMessages::Open(InputHandler onInput, LostHandler onLost) {
  Close();
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) throw WindowMessageError("Window messages need an X11 display", 0);
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(display, &screenNumber);
  if (xcb_connection_has_error(connection)) {
    // A failed connection is an object too and has to be released.
    xcb_disconnect(connection);
    throw WindowMessageError("Window messages need an X11 display", 0);
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
    xcb_screen_next(&screens);
  if (screens.rem == 0) {
    xcb_disconnect(connection);
    throw WindowMessageError("Window messages need an X11 display", 0);
  }
  const int stopFd = eventfd(0, EFD_CLOEXEC);
  if (stopFd < 0) {
    xcb_disconnect(connection);
    throw WindowMessageError("Cannot start the window-message reader", 0);
  }
  {
    // The members change only after the connection, the screen and the event have been obtained,
    // so a refusal above leaves the object closed.
    std::lock_guard lock(mutex_);
    connection_ = connection;
    root_ = screens.data->root;
    rootVisual_ = screens.data->root_visual;
    client_ = 0;
    server_ = 0;
    lost_ = false;
    onInput_ = std::move(onInput);
    onLost_ = std::move(onLost);
    stopFd_ = stopFd;
  }
  reader_ = std::thread([this] { Read(); });
}

void X11WindowMessages::Close() noexcept {
  {
    std::lock_guard lock(mutex_);
    if (!connection_) return;
    if (client_ != 0) xcb_destroy_window(connection_, client_);
    xcb_flush(connection_);
    const std::uint64_t one = 1;
    if (write(stopFd_, &one, sizeof one) < 0) {
      // An eventfd write fails only when the counter would overflow: the reader is awake anyway.
    }
  }
  // The reader needs mutex_ for each event, so the join happens outside the lock. Disconnecting
  // before it would pull the connection from under the reader.
  if (reader_.joinable()) reader_.join();
  std::lock_guard lock(mutex_);
  xcb_disconnect(connection_);
  close(stopFd_);
  connection_ = nullptr;
  stopFd_ = -1;
  client_ = 0;
  server_ = 0;
  onInput_ = nullptr;
  onLost_ = nullptr;
}

std::uint32_t X11WindowMessages::RegisterMessage(const std::string& name) {
  std::lock_guard lock(mutex_);
  if (!connection_) throw WindowMessageError("Window messages need an X11 display", 0);
  // The request carries the length in 16 bits: 65535 bytes still fit, while 65536 would wrap to 0.
  if (name.empty() || name.size() > 0xFFFF) throw WindowMessageError("invalid message name", kBadValue);
  int code = 0;
  const std::uint32_t atom = InternAtom(connection_, name, code);
  if (atom == XCB_NONE) throw WindowMessageError("cannot register " + name, code);
  // The X server gives one number per name to all its clients, so two programs that register the
  // same name get the same atom.
  return atom;
}

std::uint32_t X11WindowMessages::FindServerWindow(const std::string& title) {
  std::lock_guard lock(mutex_);
  if (!connection_) throw WindowMessageError("Window messages need an X11 display", 0);
  int code = 0;
  const std::uint32_t clientList = InternAtom(connection_, "_NET_CLIENT_LIST", code);
  const std::uint32_t netWmName = InternAtom(connection_, "_NET_WM_NAME", code);

  std::vector<xcb_window_t> windows;
  XcbPtr<xcb_get_property_reply_t> list(xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, root_, clientList, XCB_ATOM_WINDOW, 0, 1U << 20),
      nullptr));
  // The window manager's list is preferred, as it names the application windows themselves.
  // Without it, or when it is empty, the direct children of the root are searched instead.
  if (list && list->format == 32 && xcb_get_property_value_length(list.get()) > 0) {
    const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
    // The length is in bytes and each window number takes 4: 48 bytes are 12 windows.
    windows.assign(ids, ids + xcb_get_property_value_length(list.get()) / 4);
  } else {
    xcb_generic_error_t* raw = nullptr;
    XcbPtr<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), &raw));
    XcbPtr<xcb_generic_error_t> error(raw);
    if (!tree) throw WindowMessageError("cannot list the windows", error ? error->error_code : 0);
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    windows.assign(children, children + xcb_query_tree_children_length(tree.get()));
  }

  // Both names of every window asked at once: one round trip, not two per window.
  std::vector<xcb_get_property_cookie_t> netNames, names;
  for (const xcb_window_t window : windows) {
    netNames.push_back(
        xcb_get_property(connection_, 0, window, netWmName, XCB_GET_PROPERTY_TYPE_ANY, 0, 1U << 16));
    names.push_back(
        xcb_get_property(connection_, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1U << 16));
  }
  xcb_window_t found = 0;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    // Both replies are fetched even after a match, because a reply that nobody collects would stay
    // queued in xcb.
    XcbPtr<xcb_get_property_reply_t> netName(xcb_get_property_reply(connection_, netNames[i], nullptr));
    XcbPtr<xcb_get_property_reply_t> name(xcb_get_property_reply(connection_, names[i], nullptr));
    if (found != 0 || windows[i] == client_) continue;
    std::string text;
    // WM_NAME is read only when _NET_WM_NAME gives no text; a differing _NET_WM_NAME already rules
    // the window out. The title must match byte for byte, and the first match wins.
    if (PropertyText(netName.get(), text) || PropertyText(name.get(), text))
      if (text == title) found = windows[i];
  }
  if (found == 0) return 0;
  // Watching the window's structure tells when it is destroyed; a window that has gone between
  // the search and here was not found.
  const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  // The reader takes mutex_ before it compares a destroyed window with server_. If the window dies
  // right after this request, the notice therefore waits until server_ is set and is not missed.
  if (XcbPtr<xcb_generic_error_t> error{xcb_request_check(
          connection_, xcb_change_window_attributes_checked(connection_, found, XCB_CW_EVENT_MASK, &mask))})
    return 0;
  server_ = found;
  // A new target clears the earlier loss, so posting works again and Lost can report once more.
  lost_ = false;
  return found;
}

std::uint32_t X11WindowMessages::CreateClientWindow() {
  std::lock_guard lock(mutex_);
  if (!connection_) throw WindowMessageError("Window messages need an X11 display", 0);
  // One client window serves the whole connection; later calls return the same number.
  if (client_ != 0) return client_;
  const xcb_window_t window = xcb_generate_id(connection_);
  // The window is never mapped and only serves as an address for messages. An input-only window
  // must have depth 0 and border width 0, and client_ is set only after the server has accepted
  // it.
  if (XcbPtr<xcb_generic_error_t> error{xcb_request_check(
          connection_, xcb_create_window_checked(connection_, 0, window, root_, 0, 0, 1, 1, 0,
                                                 XCB_WINDOW_CLASS_INPUT_ONLY, rootVisual_, 0, nullptr))})
    throw WindowMessageError("cannot create the client window", error->error_code);
  client_ = window;
  return window;
}

void X11WindowMessages::PostToServer(std::uint32_t atom, std::uint32_t wParam, std::uint32_t lParam) {
  std::lock_guard lock(mutex_);
  if (!connection_ || server_ == 0 || lost_) throw WindowMessageError("no server window", 0);
  // xcb_send_event copies 32 bytes whatever the event's kind.
  xcb_client_message_event_t event;
  // Clearing the event first leaves the three unused data words at zero and sends no stray stack
  // bytes.
  std::memset(&event, 0, sizeof event);
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = server_;
  // The atom goes out as the message type, with the parameters in words 0 and 1. Incoming messages
  // differ: there, word 0 holds the kind and the values follow in words 1 and 2.
  event.type = atom;
  event.data.data32[0] = wParam;
  event.data.data32[1] = lParam;
  // No event mask: the event goes to the client that made the window, the server program.
  if (XcbPtr<xcb_generic_error_t> error{xcb_request_check(
          connection_, xcb_send_event_checked(connection_, 0, server_, XCB_EVENT_MASK_NO_EVENT,
                                              reinterpret_cast<const char*>(&event)))})
    throw WindowMessageError("cannot post to the server window", error->error_code);
}

bool X11WindowMessages::HasServer() {
  std::lock_guard lock(mutex_);
  // This answers from what the reader has learned so far and does not ask the X server.
  return connection_ && server_ != 0 && !lost_;
}

void X11WindowMessages::Read() {
  try {
    ReadEvents();
  } catch (...) {  // a handler that raised: the thread body lets nothing out
  }
}

void X11WindowMessages::Lost(const std::string& text) {
  // The caller holds mutex_. The flag lets only the first loss through: when the display goes
  // after the server window, onLost_ is not called again.
  if (lost_) return;
  lost_ = true;
  if (onLost_) onLost_(text);
}

void X11WindowMessages::ReadEvents() {
  pollfd fds[2] = {{xcb_get_file_descriptor(connection_), POLLIN, 0}, {stopFd_, POLLIN, 0}};
  for (;;) {
    while (XcbPtr<xcb_generic_event_t> event{xcb_poll_for_event(connection_)}) {
      // Client messages come from SendEvent, which sets the top bit: 0xA1 & 0x7F is 0x21, the 33
      // of XCB_CLIENT_MESSAGE.
      const int type = event->response_type & 0x7F;
      std::lock_guard lock(mutex_);
      if (type == XCB_CLIENT_MESSAGE) {
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
        // The test for 0 covers the time before CreateClientWindow, when a message with window 0
        // would otherwise match client_.
        if (message->window != client_ || client_ == 0 || message->format != 32 ||
            message->data.data32[0] != kWindowMessageInput || !onInput_)
          continue;
        // The words travel unsigned and are read as signed numbers, so 0xFFFFFFFF arrives as -1.
        onInput_(static_cast<std::int32_t>(message->data.data32[1]),
                 static_cast<std::int32_t>(message->data.data32[2]));
      } else if (type == XCB_DESTROY_NOTIFY) {
        const auto* destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(event.get());
        // Windows watched after earlier searches can still send this event, so only the current
        // target counts as a loss.
        if (destroyed->window == server_ && server_ != 0) Lost("the server window has been destroyed");
      }
    }
    if (xcb_connection_has_error(connection_)) {
      std::lock_guard lock(mutex_);
      Lost("the X display has gone away");
      return;
    }
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    // Close has written to stopFd_; the event is left unread, as the thread ends here.
    if (fds[1].revents != 0) return;
  }
}

}  // namespace kes::os

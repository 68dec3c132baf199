/*
 * Trades text with other X programs through a tiny window that is never mapped, used only to own
 * selections and receive replies. Copying stores the text and claims both selections, but the data
 * moves only when a request event is drained and answered, so the serve function has to run
 * regularly. Pasting returns the stored text while we still own CLIPBOARD, otherwise it asks the
 * owner and polls for the reply. Without an X display both directions fall back to the null
 * clipboard.
 */
#include "host/trs_sdl_clipboard.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstring>
#include <string>

namespace {

constexpr int REPLY_WAIT_MS = 1000;  // how long a paste waits for the owner's answer

Display* display;
Window window;
Atom clipboard, utf8, targets, property;
std::string owned;
bool owner;

// The connection, opened on first use; false without an X display.
bool connect() {
  if (display != nullptr) return true;
  SDL_SysWMinfo info;
  // SDL requires the version to be filled in before SDL_GetWMInfo is called.
  SDL_VERSION(&info.version);
  if (SDL_GetWMInfo(&info) <= 0 || info.subsystem != SDL_SYSWM_X11 ||
      info.info.x11.display == nullptr) {
    return false;
  }
  // With a separate connection, draining events here cannot take any from SDL's queue.
  display = XOpenDisplay(DisplayString(info.info.x11.display));
  if (display == nullptr) return false;
  window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  clipboard = XInternAtom(display, "CLIPBOARD", False);
  utf8 = XInternAtom(display, "UTF8_STRING", False);
  targets = XInternAtom(display, "TARGETS", False);
  property = XInternAtom(display, "PELION_PASTE", False);
  return true;
}

void answer(const XSelectionRequestEvent& req) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = req.requestor;
  reply.xselection.selection = req.selection;
  reply.xselection.target = req.target;
  reply.xselection.time = req.time;
  // None tells the requestor it was refused; it stays so unless a branch below stores data.
  reply.xselection.property = None;
  // Obsolete clients may send no property; the convention is then to use the target atom as its
  // name.
  const Atom prop = req.property != None ? req.property : req.target;
  if (owner && req.target == targets) {
    // Xlib takes format 32 data as an array of longs, which Atom matches even where long has 64
    // bits.
    const Atom list[] = {targets, utf8, XA_STRING};
    XChangeProperty(display, req.requestor, prop, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(list), 3);
    reply.xselection.property = prop;
  } else if (owner && (req.target == utf8 || req.target == XA_STRING)) {
    XChangeProperty(display, req.requestor, prop, req.target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(owned.data()),
                    static_cast<int>(owned.size()));
    reply.xselection.property = prop;
  }
  XSendEvent(display, req.requestor, False, 0, &reply);
  XFlush(display);
}

void handle(XEvent& e) {
  if (e.type == SelectionRequest) {
    answer(e.xselectionrequest);
  } else if (e.type == SelectionClear && e.xselectionclear.selection == clipboard) {
    owner = false;
  }
}

void set_text(const char* text) {
  if (!connect()) {
    trs_null_clipboard.set(text);
    return;
  }
  owned = text;
  owner = true;
  XSetSelectionOwner(display, clipboard, window, CurrentTime);
  XSetSelectionOwner(display, XA_PRIMARY, window, CurrentTime);
  XFlush(display);
}

bool get_text(std::string* text) {
  if (!connect()) return trs_null_clipboard.get(text);
  // Asking the server too catches a lost selection whose SelectionClear is still unread.
  if (owner && XGetSelectionOwner(display, clipboard) == window) {
    *text = owned;
    return true;
  }
  if (XGetSelectionOwner(display, clipboard) == None) return false;
  XConvertSelection(display, clipboard, utf8, property, window, CurrentTime);
  XFlush(display);
  const Uint32 start = SDL_GetTicks();
  // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 gives 32 ms.
  while (SDL_GetTicks() - start < REPLY_WAIT_MS) {
    XEvent e;
    if (XCheckTypedWindowEvent(display, window, SelectionNotify, &e)) {
      if (e.xselection.property == None) return false;
      Atom type;
      int format;
      unsigned long items, after;
      unsigned char* data = nullptr;
      // The length counts 4-byte units, so up to 4 MiB is read.
      if (XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type,
                             &format, &items, &after, &data) != Success) {
        return false;
      }
      const bool ok = data != nullptr && format == 8;
      if (ok) text->assign(reinterpret_cast<char*>(data), items);
      if (data != nullptr) XFree(data);
      return ok;
    }
    trs_sdl_clipboard_serve();
    SDL_Delay(5);
  }
  return false;
}

}  // namespace

void trs_sdl_clipboard_serve() {
  if (display == nullptr) return;
  while (XPending(display) > 0) {
    XEvent e;
    XNextEvent(display, &e);
    handle(e);
  }
}

const trs_host_clipboard_table trs_sdl_clipboard = {set_text, get_text};

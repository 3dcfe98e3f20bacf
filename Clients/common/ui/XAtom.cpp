/*
 * Asks the X server for an atom and blocks until it replies.
 */
#include "Clients/common/ui/XAtom.h"

#include <cstdlib>
#include <cstring>

namespace castra::ui {

xcb_atom_t XAtom(xcb_connection_t* Connection, const char* Name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      Connection, xcb_intern_atom(Connection, 0, static_cast<uint16_t>(std::strlen(Name)), Name), nullptr);
  if (reply == nullptr) return 0;
  const xcb_atom_t atom = reply->atom;
  // xcb hands over a malloc'ed reply, so free() releases it.
  std::free(reply);
  return atom;
}

}  // namespace castra::ui

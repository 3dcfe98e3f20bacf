// An X atom by its name, on an X connection (xcb).
#pragma once

#include <xcb/xcb.h>

namespace castra::ui {

// The atom named Name on Connection, made when the X server has none yet;
// 0 when the server did not answer.
xcb_atom_t XAtom(xcb_connection_t* Connection, const char* Name);

}  // namespace castra::ui

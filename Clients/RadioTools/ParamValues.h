// The values of a module's parameters between the module and the settings
// editor: what a read keeps of a reply text, and what a write sends.
#pragma once

#include <QString>

#include <string>

#include "Clients/RadioTools/RadioKind.h"
#include "Clients/common/RadioRequests.h"

namespace radiotools {

// One parameter's value as read: Text for texts, Number for numbers,
// list indexes and masks.
struct TKeptValue {
  bool Applies = false;
  QString Text;
  qint64 Number = 0;
};

// The value kept of a reply text. False when the text does not read as
// the parameter's value (no hex number, more than 16 digits, no decimal).
bool KeptFromReply(const TParamDef& Def, const std::string& ReplyText, TKeptValue& Out);

// One write: the parameter (index into the table) and its value text (a
// free text as typed; the request escapes it).
struct TWriteItem {
  int Param = -1;
  std::string Value;
  bool Ascii = false;  // a free text: sent escaped, with encode="ascii"
};

// The parameter as its service's requests name it.
castra::client::TRadioParam RadioParam(const TParamDef& Def);

}  // namespace radiotools

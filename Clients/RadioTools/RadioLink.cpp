/*
 * Builds a request document from class, command and attribute lines, and exchanges it with the
 * server at Host and Port.
 */
#include "Clients/RadioTools/RadioLink.h"

#include "Clients/common/ClientRequests.h"
#include "kovel/KovelTools.h"

namespace radiotools {

kovel::Lines TRadioLink::Request(const std::string& Class, const std::string& Command, const kovel::Lines& Attrs) {
  kovel::Lines out;
  kovel::BuildCmdSkel2(Class, Command, out, Attrs);
  return out;
}

bool TRadioLink::Send(kovel::Lines& Request, kovel::Lines& Reply, std::string& Error, bool Ex) const {
  std::string usedDB;
  // Cleared before the exchange, so that lines left from an earlier request can't pass for this
  // one's reply.
  Reply.clear();
  if (Ex) return castra::client::PerformKOVELCmdEx(nullptr, Host, Port, Request, Reply, usedDB, Error, true, nullptr);
  return castra::client::PerformKOVELCmd(nullptr, Host, Port, Request, Reply, usedDB, Error, true);
}

}  // namespace radiotools

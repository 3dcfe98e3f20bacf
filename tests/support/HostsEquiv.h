// Test support: a host put in a server's HostsEquiv master, so that its
// requests that ask for the permission check (inquire_permission="yes")
// pass.
#pragma once

#include <string>

#include <pugixml.hpp>

#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "support/CastraServer.h"

namespace castra_test {

// Makes the master when it is missing and adds an item with HostName;
// true when the item was added.
inline bool AddToHostsEquiv(CastraServer& Server, const std::string& HostName) {
  kovel::Lines create;
  kovel::BuildCmdSkel2("MASTERS", "CreateMaster", create, {});
  kovel::AddRequestNode("MasterName", "HostsEquiv", create);
  kovel::AddRequestNode("Description", "Equivalent hosts list", create);
  Server.Call(create);  // fails harmlessly when the master exists
  kovel::Lines add;
  kovel::BuildCmdSkel2("MASTERS", "AddMasterItem", add, {});
  kovel::AddRequestNode("MasterName", "HostsEquiv", add);
  pugi::xml_document d;
  kovel::LoadLines(d, add);
  d.document_element().append_child("Document").append_child("Item").append_child("HostName").text().set(
      HostName.c_str());
  return ReplyResult(Server.Call(kovel::SaveLines(d))) == "Success";
}

}  // namespace castra_test

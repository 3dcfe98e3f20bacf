#include "Castra/core/HostPermission.h"

#include "Castra/core/AppConfig.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace castra {

std::string RequestSender(const TModuleHost& Host, const TRequestView& Request) {
  return Request.Path(Host.Config().UseMACProtection ? "Header/Sender/MACAddr"
                                                     : "Header/Sender/HostName");
}

bool CheckInquireParmission(TModuleHost& Host, const std::string& TargetHost,
                            const std::string& LogModule) {
  try {
    TSubReply r = Host.Call(TSubRequest("MASTERS", "GetMaster").Elem("MasterName", "HostsEquiv"));
    if (!r.Ok) throw std::runtime_error("master(HostsEquiv) not found.");
    // A sender without a name is never listed: an item without HostName
    // (an empty item, say) must not let it in.
    if (TargetHost.empty()) return false;
    pugi::xml_node list = r.Path("Document/Master/List");
    for (pugi::xml_node item = list.first_child(); item; item = item.next_sibling()) {
      if (item.type() != pugi::node_element) continue;
      if (TargetHost == item.child("HostName").text().get()) return true;
    }
    return false;
  } catch (const std::exception& e) {
    Host.Log(LogModule, std::string("CheckInquireParmission:*EXCEPTION* ") + e.what());
    return false;
  }
}

}  // namespace castra

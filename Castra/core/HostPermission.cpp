#include "Castra/core/HostPermission.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "Castra/core/AppConfig.h"
#include "Castra/core/MasterLookup.h"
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
    // While MASTERS serves, its master is read in-process without a
    // request; the rule and the answers are those of the request below.
    if (std::shared_ptr<TMasterLookup> masters = Host.Masters(); masters != nullptr && masters->Online()) {
      bool listed = false;
      try {
        listed = masters->HasItem("HostsEquiv", "HostName", TargetHost);
      } catch (const std::exception&) {
        throw std::runtime_error("master(HostsEquiv) not found.");
      }
      return listed && !TargetHost.empty();
    }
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

bool IsLoopbackAddress(const std::string& Address) {
  in_addr v4{};
  if (inet_pton(AF_INET, Address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, Address.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

bool FromLoopbackPeer(const TRequestView& Request) {
  const std::string peer = Request.Path("Header/PeerIPAddr");
  return peer.empty() || IsLoopbackAddress(peer);
}

}  // namespace castra

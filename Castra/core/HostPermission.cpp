#include "Castra/core/HostPermission.h"

#include "Castra/core/NVAppService.h"
#include "kovel/KovelCall.h"
#include "kovel/KovelTools.h"

namespace castra {

std::string RequestSender(const pugi::xml_document& Request) {
  bool useMac = NVAppService != nullptr && NVAppService->ConfigValue != nullptr &&
                NVAppService->ConfigValue->UseMACProtection;
  return kovel::GetPathText(Request, useMac ? "Header/Sender/MACAddr" : "Header/Sender/HostName");
}

bool InquirePermissionAsked(const pugi::xml_document& Request) {
  pugi::xml_node cmd = kovel::FindPath(Request, "Request/Command");
  return cmd && std::string(cmd.attribute("inquire_permission").value()) == "yes";
}

bool CheckInquireParmission(const std::string& TargetHost, const std::string& LogModule) {
  try {
    if (NVAppService == nullptr || NVAppService->ConfigValue == nullptr) {
      throw std::runtime_error("service is not running");
    }
    kovel::Lines req, reply;
    kovel::BuildCmdSkel("MASTERS", "GetMaster", req, false);
    kovel::AddRequestNode("MasterName", "HostsEquiv", req);
    std::string usedDB, errorText;
    if (!kovel::PerformKOVELCmdEx(nullptr, "localhost", NVAppService->ConfigValue->PortNumber, req,
                                  reply, usedDB, errorText, true, NVAppService->Svr)) {
      throw std::runtime_error("master(HostsEquiv) not found.");
    }
    pugi::xml_document doc;
    kovel::LoadLines(doc, reply);
    // A sender without a name is never listed: an item without HostName
    // (an empty item, say) must not let it in.
    if (TargetHost.empty()) return false;
    pugi::xml_node list = kovel::FindPath(doc, "Document/Master/List");
    for (pugi::xml_node item = list.first_child(); item; item = item.next_sibling()) {
      if (item.type() != pugi::node_element) continue;
      if (TargetHost == item.child("HostName").text().get()) return true;
    }
    return false;
  } catch (const std::exception& e) {
    SvcLogMsg(LogModule, std::string("CheckInquireParmission:*EXCEPTION* ") + e.what());
    return false;
  }
}

bool SenderPermitted(const pugi::xml_document& Request, const std::string& LogModule) {
  if (!InquirePermissionAsked(Request)) return true;
  return CheckInquireParmission(RequestSender(Request), LogModule);
}

}  // namespace castra

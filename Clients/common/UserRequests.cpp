#include "Clients/common/UserRequests.h"

#include <initializer_list>
#include <utility>

#include <pugixml.hpp>

#include "Clients/common/ClientRequests.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace castra::client {

namespace {

using TElements = std::initializer_list<std::pair<const char*, std::string>>;

// Class/Command with the attributes and elements in order, sent
// enciphered; true with the reply when its Result is "Success".
bool Ask(const std::string& Host, int Port, const char* Class, const char* Command,
         const kovel::Lines& Attrs, TElements Elements, kovel::Lines& Reply) {
  try {
    kovel::Lines request;
    kovel::BuildCmdSkel2(Class, Command, request, Attrs);
    for (const auto& [name, value] : Elements) kovel::AddRequestNode(name, value, request);
    std::string usedDB, errorText;
    if (!PerformKOVELCmd(nullptr, Host, Port, request, Reply, usedDB, errorText, true)) return false;
    return kovel::GetReplyNode("Result", Reply) == "Success";
  } catch (...) {
    return false;
  }
}

}  // namespace

bool NVLockUser(const std::string& Host, int Port, const std::string& LockOwner,
                const std::string& UID, const std::string& LastUpdate) {
  kovel::Lines reply;
  return Ask(Host, Port, "USER", "LockUser", {},
             {{"UID", UID}, {"LockInfo", LockOwner}, {"LastUpdate", LastUpdate}}, reply);
}

bool NVUnlockUser(const std::string& Host, int Port, const std::string& LockOwner,
                  const std::string& UID, const std::string& LastUpdate, bool Force) {
  kovel::Lines reply;
  return Ask(Host, Port, "USER", "UnlockUser", {Force ? "force=yes" : "force=no"},
             {{"UID", UID}, {"LockInfo", LockOwner}, {"LastUpdate", LastUpdate}}, reply);
}

bool NVGetNewUserID(const std::string& Host, int Port, std::string& UserID) {
  kovel::Lines reply;
  if (!Ask(Host, Port, "COUNTER", "GetCounterValue", {"no_increment=no"},
           {{"Key1", "NVUtils"}, {"Key2", "NVNewUserID"}, {"Key3", ""}}, reply))
    return false;
  try {
    UserID = kovel::GetReplyNode("Counter", reply);
  } catch (...) {
    return false;
  }
  return true;
}

bool NVIsRegisteredLoginName(const std::string& Host, int Port, const std::string& LoginName) {
  if (LoginName.empty()) throw kovel::ENVUtilsError("LoginName is null");
  kovel::Lines reply;
  if (!Ask(Host, Port, "USER", "SearchUser", {"uid_only=yes", "exact_name_match=yes"},
           {{"LoginName", LoginName}}, reply))
    throw kovel::ENVUtilsError("SearchUser failed");
  try {
    pugi::xml_document doc;
    kovel::LoadLines(doc, reply);
    for (pugi::xml_node n : kovel::FindPath(doc, "List/Records").children()) {
      if (n.type() == pugi::node_element) return true;
    }
    return false;
  } catch (const kovel::EXMLDocError&) {
    throw kovel::ENVUtilsError("SearchUser failed");
  }
}

bool NVSearchPostCode(const std::string& Host, int Port, const std::string& PostCode5,
                      const std::string& PostCode7, const std::string& Address,
                      const std::string& AddressKana, bool& CutOff, std::vector<std::string>& Codes,
                      std::vector<std::string>& Addresses, std::vector<std::string>& AddressKanas) {
  kovel::Lines reply;
  if (!Ask(Host, Port, "CONVERT", "SearchPostCode",
           {"maxlist=100", "uid_only=no", "address_only=yes", "exact_name_match=no"},
           {{"PostCode5", PostCode5},
            {"PostCode7", PostCode7},
            {"LongAddressName", Address},
            {"LongAddressKana", AddressKana}},
           reply))
    return false;
  std::vector<std::string> codes, addresses, kanas;
  bool cut = false;
  try {
    pugi::xml_document doc;
    kovel::LoadLines(doc, reply);
    cut = kovel::GetPathText(doc, "Reply/BreakList") == "True";
    for (pugi::xml_node item : kovel::FindPath(doc, "List/Records").children()) {
      if (item.type() != pugi::node_element) continue;
      codes.emplace_back(item.child("PostCode7").text().get());
      addresses.emplace_back(item.child("LongAddressName").text().get());
      kanas.emplace_back(item.child("LongAddressKana").text().get());
    }
  } catch (...) {
    return false;
  }
  CutOff = cut;
  Codes = std::move(codes);
  Addresses = std::move(addresses);
  AddressKanas = std::move(kanas);
  return true;
}

}  // namespace castra::client

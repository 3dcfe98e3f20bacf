/*
 * Builds the MASTERS requests and hands them to Ask, which sends them and turns the reply into an
 * outcome. Only GetMaster passes a reader, so it alone gives back typed contents. An item's fields
 * stay an ordered list both when read and when sent, because the first one is the item's key.
 */
#include "Clients/common/MastersRequests.h"

namespace castra::client {

std::string TMasterItem::operator[](const std::string& Name) const {
  // Names compare with letter case, and the first of two equal names wins. An empty result can
  // mean a missing field or an empty one.
  for (const auto& [k, v] : Fields) {
    if (k == Name) return v;
  }
  return {};
}

TRequestOutcome MasterExist(const TServerLink& Link, const std::string& MasterName) {
  return Ask(Link, kovel::TSubRequest("MASTERS", "MasterExist").Elem("MasterName", MasterName));
}

TRequestResult<TMaster> GetMaster(const TServerLink& Link, const std::string& MasterName) {
  return Ask<TMaster>(Link, kovel::TSubRequest("MASTERS", "GetMaster").Elem("MasterName", MasterName),
                      [](const kovel::TSubReply& R) {
                        TMaster m;
                        m.LastUpdate = R.Node("LastUpdate");
                        for (pugi::xml_node item : R.Path("Document/Master/List").children("Item")) {
                          TMasterItem i;
                          for (pugi::xml_node f : item.children()) {
                            // Text and comment nodes are skipped, so only elements become fields.
                            if (f.type() == pugi::node_element) i.Fields.emplace_back(f.name(), f.text().get());
                          }
                          m.Items.push_back(std::move(i));
                        }
                        return m;
                      });
}

bool IsNoSuchMaster(const TRequestOutcome& Outcome, const std::string& MasterName) {
  // The service's own words for a master it does not have.
  return !Outcome.Ok && Outcome.Answered && Outcome.ServerError == "could not find the master. search = " + MasterName;
}

TRequestOutcome DeleteMasterItem(const TServerLink& Link, const std::string& MasterName,
                                 const std::string& ItemFirstTagValue, std::optional<bool> Silent) {
  kovel::TSubRequest request("MASTERS", "DeleteMasterItem");
  // This tests whether Silent holds a value, so an explicit false is still sent.
  if (Silent) request.Flag("silent", *Silent);
  return Ask(Link, request.Elems({{"MasterName", MasterName}, {"ItemFirstTagValue", ItemFirstTagValue}}));
}

TRequestOutcome CreateMaster(const TServerLink& Link, const std::string& MasterName, const std::string& Description) {
  return Ask(Link, kovel::TSubRequest("MASTERS", "CreateMaster")
                       .Elems({{"MasterName", MasterName}, {"Description", Description}}));
}

TRequestOutcome AddMasterItem(const TServerLink& Link, const std::string& MasterName, const TMasterItem& Item) {
  kovel::TSubRequest request("MASTERS", "AddMasterItem");
  request.Elem("MasterName", MasterName);
  pugi::xml_node item = request.Block("Document").append_child("Item");
  // Appending in Fields order keeps the key as the first element.
  for (const auto& [name, text] : Item.Fields) item.append_child(name.c_str()).text().set(text.c_str());
  return Ask(Link, request);
}

}  // namespace castra::client

#include "Clients/common/MastersRequests.h"

namespace castra::client {

TRequestResult<std::vector<TMasterItem>> GetMaster(const TServerLink& Link, const std::string& MasterName) {
  return Ask<std::vector<TMasterItem>>(
      Link, kovel::TSubRequest("MASTERS", "GetMaster").Elem("MasterName", MasterName), [](const kovel::TSubReply& R) {
        std::vector<TMasterItem> items;
        for (pugi::xml_node item : R.Path("Document/Master/List").children()) {
          if (item.type() != pugi::node_element) continue;
          TMasterItem fields;
          for (pugi::xml_node f : item.children()) {
            if (f.type() == pugi::node_element) fields.emplace_back(f.name(), f.text().get());
          }
          items.push_back(std::move(fields));
        }
        return items;
      });
}

TRequestOutcome CreateMaster(const TServerLink& Link, const std::string& MasterName, const std::string& Description) {
  return Ask(Link, kovel::TSubRequest("MASTERS", "CreateMaster")
                       .Elems({{"MasterName", MasterName}, {"Description", Description}}));
}

TRequestOutcome AddMasterItem(const TServerLink& Link, const std::string& MasterName, const TMasterItem& Item) {
  kovel::TSubRequest request("MASTERS", "AddMasterItem");
  request.Elem("MasterName", MasterName);
  pugi::xml_node item = request.Block("Document").append_child("Item");
  for (const auto& [name, text] : Item) item.append_child(name.c_str()).text().set(text.c_str());
  return Ask(Link, request);
}

TRequestOutcome DeleteMasterItem(const TServerLink& Link, const std::string& MasterName, const std::string& Key) {
  return Ask(Link, kovel::TSubRequest("MASTERS", "DeleteMasterItem")
                       .Elems({{"MasterName", MasterName}, {"ItemFirstTagValue", Key}}));
}

}  // namespace castra::client

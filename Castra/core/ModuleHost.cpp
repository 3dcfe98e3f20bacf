#include "Castra/core/ModuleHost.h"

#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace castra {

kovel::Lines BuildRequest(const std::string& Class, const std::string& Command,
                          const std::vector<TNameValue>& Elements,
                          const std::vector<TNameValue>& Attrs) {
  kovel::Lines attrLines;
  for (const auto& [k, v] : Attrs) attrLines.push_back(k + "=" + v);
  pugi::xml_document doc;
  kovel::BuildCmdDoc(Class, Command, doc, attrLines);
  for (const auto& [k, v] : Elements) kovel::SetPathText(doc, "Request/" + k, v);
  return kovel::SaveLines(doc);
}

TCallResult TModuleHost::Call(const std::string& Class, const std::string& Command,
                              const std::vector<TNameValue>& Elements,
                              const std::vector<TNameValue>& Attrs) {
  return CallOn("localhost", Class, Command, Elements, Attrs);
}

TCallResult TModuleHost::CallOn(const std::string& Host, const std::string& Class,
                                const std::string& Command, const std::vector<TNameValue>& Elements,
                                const std::vector<TNameValue>& Attrs) {
  kovel::Lines req;
  try {
    req = BuildRequest(Class, Command, Elements, Attrs);
  } catch (const std::exception& e) {
    TCallResult r;
    r.ErrorText = e.what();
    return r;
  }
  return Send(Host, req);
}

}  // namespace castra

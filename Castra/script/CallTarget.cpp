/*
 * Routes a script's data call by Remote: in-process through F.Call, or to Host through
 * CallListedHost.
 */
#include "Castra/script/CallTarget.h"

#include "Castra/script/LostHosts.h"

namespace castra::script {

bool TCallTarget::Flag(const TScriptCallFrame& F, int i) const {
  if (!Remote) return F.Flag(i);
  // lua_toboolean alone takes any value but nil and false as true; the type test before it makes a
  // string or number read as false.
  return F.Given(i) && lua_type(F.L(), i) == LUA_TBOOLEAN && lua_toboolean(F.L(), i) != 0;
}

std::vector<kovel::TNameValue> TCallTarget::Attrs(std::vector<kovel::TNameValue> Attrs) const {
  if (Remote) Attrs.insert(Attrs.begin(), {"inquire_permission", "yes"});
  return Attrs;
}

kovel::TSubReply TCallTarget::Send(TScriptCallFrame& F, const std::string& Class, const std::string& Command,
                            const std::vector<kovel::TNameValue>& Elements, const std::vector<kovel::TNameValue>& Attrs,
                            const std::function<void(pugi::xml_node)>& Payload, bool Utf8) const {
  if (!Remote) return F.Call(Class, Command, Elements, Attrs, Payload);
  // Utf8 matters only on this path; the in-process call above ignores it.
  return TScriptCallFrame::Built(Class, Command, Elements, Attrs, Payload,
                                 [&](const kovel::TSubRequest& q) { return CallListedHost(F, Host, q, Utf8); });
}

}  // namespace castra::script

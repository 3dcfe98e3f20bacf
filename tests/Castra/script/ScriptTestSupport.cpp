#include "ScriptTestSupport.h"

#include "Castra/script/ScriptFunction.h"

namespace script_test {

namespace {
std::mutex gNotesMutex;
std::vector<std::string> gNotes;
}  // namespace

std::vector<std::string> TakeNotes() {
  std::lock_guard<std::mutex> lk(gNotesMutex);
  std::vector<std::string> r;
  r.swap(gNotes);
  return r;
}

CASTRA_SCRIPT_FUNCTION(t_note) {
  std::lock_guard<std::mutex> lk(gNotesMutex);
  for (int i = 1; i <= F.Count(); ++i) {
    lua_getglobal(F.L(), "tostring");
    lua_pushvalue(F.L(), i);
    lua_call(F.L(), 1, 1);
    gNotes.push_back(lua_tostring(F.L(), -1));
    lua_pop(F.L(), 1);
  }
  return 0;
}

}  // namespace script_test

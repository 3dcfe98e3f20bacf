/*
 * Builds the set of server modules. A local helper puts each new module into Owned, which keeps it
 * alive, and its bare pointer into CreationOrder, which the program hands to the service. The
 * order of the add calls is therefore the creation order itself. Three modules are also noted
 * under their own types, so that the program can reach them without a search.
 */
#include "Castra/ServerModules.h"

#include "Castra/mail/MailSvcMod.h"
#include "Castra/alarm/AlarmMod.h"
#include "Castra/core/BasicSvcMod.h"
#include "Castra/core/ConfigSvcMod.h"
#include "Castra/core/LastSvcMod.h"
#include "Castra/core/MsgBackupMod.h"
#include "Castra/convert/ConvertSvcMod.h"
#include "Castra/counter/CounterSvcMod.h"
#include "Castra/masters/MastersMod.h"
#include "Castra/mqtt/MqttSvcMod.h"
#include "Castra/oracle/OracleSvcMod.h"
#include "Castra/tavro/DiruvazaSvcMod.h"
#include "Castra/serial/SerialSvcMod.h"
#include "Castra/csvif/CsvifMod.h"
#include "Castra/transfer/TransferSvcMod.h"
#include "Castra/webproxy/WebProxyMod.h"
#include "Castra/radio/XbeeSvcMod.h"
#include "Castra/radio/ZbSvcMod.h"
#include "Castra/script/ScriptSvcMod.h"
#include "Castra/session/UserSessionMod.h"
#include "Castra/user/UserSvcMod.h"

namespace castra {

TServerModules CreateServerModules() {
  TServerModules m;
  // The pointer is taken before the move, because module is empty afterwards. It stays good when
  // Owned grows or the struct is returned, since only the owning pointers move, not the modules.
  auto add = [&m](std::unique_ptr<TServiceModule> module) {
    TServiceModule* p = module.get();
    m.Owned.push_back(std::move(module));
    m.CreationOrder.push_back(p);
    return p;
  };

  m.Basic = static_cast<TBasicSvcMod*>(add(std::make_unique<TBasicSvcMod>()));
  add(std::make_unique<TWebProxyMod>());
  add(std::make_unique<TCounterSvcMod>());
  add(std::make_unique<TConvertSvcMod>());
  add(std::make_unique<TUserServiceMod>());
  add(std::make_unique<TConfigSvcMod>());
  add(std::make_unique<TUserSessionMod>());
  add(std::make_unique<TOracleSvcMod>());
  add(std::make_unique<TAlarmMod>());
  add(std::make_unique<TMailSvcMod>());
  add(std::make_unique<TDIRUVAZASvcMod>());
  add(std::make_unique<TScriptSvcMod>());
  add(std::make_unique<TCSVIFMod>());
  add(std::make_unique<TMastersMod>());
  add(std::make_unique<TXBeeSvcMod>());
  add(std::make_unique<TZBSvcMod>());
  m.MsgBackup = static_cast<TMsgBackupMod*>(add(std::make_unique<TMsgBackupMod>()));
  // This entry has no partner in Owned, so the indexes differ from here on: TSerialSvcMod is
  // Owned[17] but CreationOrder[18]. Whoever walks CreationOrder must expect the null.
  m.CreationOrder.push_back(nullptr);  // the service object itself
  add(std::make_unique<TSerialSvcMod>());
  add(std::make_unique<TTransferSvcMod>());
  m.Last = static_cast<TLastSvcMod*>(add(std::make_unique<TLastSvcMod>()));
  add(std::make_unique<TMQTTSvcMod>());
  return m;
}

}  // namespace castra

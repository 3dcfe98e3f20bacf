/*
 * Maps a request's class and command to the name of a handler. BuildTable fills one entry per
 * class, RoutingTable keeps the result for the life of the process, and the two Find functions
 * search it. A caller first gets the class entry from FindRouteClass, checks it for nullptr, and
 * passes it to FindRouteHandler with the command text. Both searches run from the front and stop
 * at the first match, so the order in which BuildTable appends classes and commands is part of the
 * behaviour.
 */
#include "Castra/core/RoutingTable.h"

namespace castra {

namespace {

// Shorthands for the table below: a command that bears its handler's name,
// and commands that share a handler.
struct Group {
  std::vector<std::string> names;
  // Empty makes each name in the group its own handler. Names that share a handler need it spelled
  // out, even when it equals one of them.
  std::string handler;
};

// Appends one Exact entry per name behind whatever v already holds, so the written order of groups
// and names becomes the search order. Prefix and TwoChars entries can't be made here; BuildTable
// pushes those itself, between calls to Add.
void Add(std::vector<TRouteCommand>& v, std::initializer_list<Group> groups) {
  for (const auto& g : groups) {
    for (const auto& n : g.names) {
      // The group {"IncCounter", "DecCounter"} with handler "IncCounter" becomes two entries,
      // IncCounter to IncCounter and DecCounter to IncCounter. The entry keeps no trace of the
      // grouping, so only the command text still tells the two requests apart.
      v.push_back({n, g.handler.empty() ? n : g.handler, TMatch::Exact});
    }
  }
}

// The statistics and string-list stores COUNTER and ORACLE both answer.
void AddStatAndListStores(std::vector<TRouteCommand>& v) {
  // A change here reaches both classes at once. SummaryStatDataEx goes to SearchStatData while
  // SummaryStatData stands in a group of its own, and the Pop and Shift commands go to
  // SearchDBStringList, not to UpdateDBStringList.
  Add(v, {{{"SearchStatData", "CalcStatData", "SummaryStatDataEx", "ListKeysStatData"},
           "SearchStatData"},
          {{"AddStatData", "DeleteStatData"}, "UpdateStatData"},
          {{"SummaryStatData"}, ""},
          {{"GetDBStringList", "ListChannelsDBStringList", "CountDBStringList", "PopDBStringList",
            "ShiftDBStringList"},
           "SearchDBStringList"},
          {{"AddDBStringList", "ClearDBStringList", "AppendDBStringList", "RemoveDBStringList"},
           "UpdateDBStringList"}});
}

// Each class is built as a local, filled by Add, then moved into t. Commands must be complete
// before the move, because the local no longer holds the entry afterwards. The order of the
// push_back calls is the order of the finished table.
std::vector<TRouteClass> BuildTable() {
  std::vector<TRouteClass> t;

  // The braces follow the field order of TRouteClass: ClassName, Section, HasRepeater and an empty
  // Commands list for Add to fill. Swapping the first two would still compile, as both are
  // strings.
  TRouteClass basic{"BASIC", "", false, {}};
  // Several handlers here differ from the command that reaches them: Halt goes to ServiceHalt,
  // Catalog to SelectFiles, and the File commands to names that begin with OS_. Renaming a handler
  // therefore means changing the second string, not the command that clients send.
  Add(basic.Commands, {{{"GetServerName"}, ""},
                       {{"GetServerInfo"}, ""},
                       {{"StartupModules"}, ""},
                       {{"ShutdownModules"}, ""},
                       {{"Halt"}, "ServiceHalt"},
                       {{"LogMessage"}, ""},
                       {{"Catalog"}, "SelectFiles"},
                       {{"FileCopy"}, "OS_FileCopy"},
                       {{"FileRename"}, "OS_FileRename"},
                       {{"FileDelete"}, "OS_FileDelete"},
                       {{"FileTouch"}, "OS_FileTouch"},
                       {{"FileVersion"}, "OS_FileVersion"},
                       {{"DocCacheDump"}, ""},
                       {{"DocCacheReset"}, ""},
                       {{"EncodeString"}, ""},
                       {{"FactorialValue"}, ""},
                       {{"EchoDocument"}, ""},
                       {{"EchoList"}, ""},
                       {{"WaitReply"}, ""},
                       {{"AutoBackupMode"}, ""},
                       {{"RestartModule"}, ""}});
  t.push_back(std::move(basic));

  TRouteClass counter{"COUNTER", "Counter", true, {}};
  // DelayCommit and DelayRollback appear in several classes with different handlers: IBDelayCommit
  // here, OraDelayCommit under ORACLE. A command name has a meaning only together with its class,
  // which is why the lookup takes the class entry first.
  Add(counter.Commands,
      {{{"DelayCommit"}, "IBDelayCommit"},
       {{"DelayRollback"}, "IBDelayRollback"},
       {{"GetCounter"}, ""},
       {{"GetCounter2"}, ""},
       {{"GetCounter12"}, ""},
       {{"IncCounter12"}, ""},
       {{"IncCounterDelayCommit"}, ""},
       {{"IncCounterFreeQuery"}, ""},
       {{"IncCounter", "DecCounter"}, "IncCounter"},
       {{"IncCounter2", "DecCounter2"}, "IncCounter2"},
       {{"GetCounterValue", "EraseCounterValue"}, "UpdateUserCounter"},
       {{"SelectRecords"}, "SelectCounters"},
       {{"LoadRecords"}, "LoadCounters"},
       {{"GetPermanentParam", "IncPermanentParam", "DecPermanentParam", "UpdatePermanentParam",
         "ClearPermanentParams"},
        "UpdatePermanentParams"},
       {{"SearchPermanentParams"}, ""}});
  // Must come before the move of counter below, since it appends to the same list. The shared
  // names land between the counter commands and the series-string commands.
  AddStatAndListStores(counter.Commands);
  Add(counter.Commands,
      {{{"SearchSeriesString", "CountSeriesString", "ListKeysSeriesString"}, "SearchSeriesString"},
       {{"AddSeriesString", "DeleteSeriesString"}, "UpdateSeriesString"}});
  t.push_back(std::move(counter));

  TRouteClass convert{"CONVERT", "Convert", true, {}};
  // Handler names such as SelectDocument, UpdateDocument and DeleteDocument recur in other
  // classes, for instance USER and TRANSFER. The table gives only the name, so the class must be
  // kept along with it to tell them apart.
  Add(convert.Commands,
      {{{"SelectPostCode", "SearchPostCode", "LastUpdateDocument", "GetPostCode"}, "SelectDocument"},
       {{"ZenKana2HanKana", "HanKana2ZenKana", "HanKana2Roman", "Roman2HanKana"}, "KanaRomaConvert"},
       {{"UpdatePostCode"}, "UpdateDocument"},
       {{"DeletePostCode"}, "DeleteDocument"},
       {{"DelayCommit"}, "IBDelayCommit"},
       {{"DelayRollback"}, "IBDelayRollback"},
       {{"UTCToLocal", "KnotToKPH", "AngleConvert", "HubenyDistance", "GreatCircleCourse"},
        "UnitConvert"}});
  t.push_back(std::move(convert));

  TRouteClass config{"CONFIG", "Config", true, {}};
  // CheckConfig and ListAllApplication also reach ReadConfig. The handler is written out for that
  // group because an empty one would send each of the three to a handler of its own name.
  Add(config.Commands, {{{"ReadDefaultConfig"}, ""},
                        {{"ReadConfig", "CheckConfig", "ListAllApplication"}, "ReadConfig"},
                        {{"WriteConfig"}, ""},
                        {{"DeleteConfig"}, ""},
                        {{"SelectAllConfig"}, ""},
                        {{"GetConfigStorePath"}, ""}});
  t.push_back(std::move(config));

  TRouteClass masters{"MASTERS", "Masters", true, {}};
  // DeleteMaster and DeleteMasterItem can stand in either order: Exact entries compare the whole
  // text, so the shorter name does not catch the longer one.
  Add(masters.Commands, {{{"ListAllMasters"}, ""},
                         {{"ReloadMasters"}, ""},
                         {{"GetMaster"}, ""},
                         {{"AddMasterItem"}, ""},
                         {{"DeleteMasterItem"}, ""},
                         {{"GetMasterFileName"}, ""},
                         {{"DeleteMaster"}, ""},
                         {{"CreateMaster"}, ""},
                         {{"MasterExist"}, ""}});
  t.push_back(std::move(masters));

  TRouteClass session{"SESSION", "Session", true, {}};
  // Names with a common beginning lead to different handlers: UpdateSessionParam goes to
  // UpdateSessionParam, UpdateSessionParamAll to UpdateSessionParamAll, AddGlobalStringList to
  // ParamStringList and AddGlobalStringListEx to ParamStringListEx. Turning one of the shorter
  // names into a Prefix entry would capture the longer ones that follow it.
  Add(session.Commands,
      {{{"CreateSession"}, "CreateDocument"},
       {{"ListAllSessions"}, "SelectDocument"},
       {{"CertifyUpdateSession"}, ""},
       {{"CertifyNewSession"}, ""},
       {{"DeleteSession"}, "DeleteDocument"},
       {{"GetSession"}, "GetDocument"},
       {{"DuplicateSession"}, "DuplicateDocument"},
       {{"UpdateSessionParam", "IncSessionParam", "ClearSessionParams", "GetSessionParam"},
        "UpdateSessionParam"},
       {{"ListGlobalParams"}, "ListParams"},
       {{"UpdateGlobalParam", "GetGlobalParam", "ClearGlobalParams", "IncGlobalParam",
         "DecGlobalParam"},
        "UpdateGlobalParam"},
       {{"ListSessionParams"}, ""},
       {{"UpdateSessionParamAll", "AddSessionStringListAll", "ClearSessionStringListAll"},
        "UpdateSessionParamAll"},
       {{"AddGlobalStringList", "ClearGlobalStringList", "GetGlobalStringList",
         "AppendGlobalStringList", "RemoveGlobalStringList", "AddSessionStringList",
         "ClearSessionStringList", "GetSessionStringList", "AppendSessionStringList",
         "RemoveSessionStringList"},
        "ParamStringList"},
       {{"AddGlobalStringListEx", "ClearGlobalStringListEx", "GetGlobalStringListEx",
         "AppendGlobalStringListEx", "RemoveGlobalStringListEx", "ShiftGlobalStringListEx",
         "PopGlobalStringListEx", "ListGlobalStringListEx", "FindGlobalStringListEx",
         "CountGlobalStringListEx"},
        "ParamStringListEx"},
       {{"RegisterMyAddress"}, ""}});
  t.push_back(std::move(session));

  TRouteClass oracle{"ORACLE", "Oracle", true, {}};
  // OraGetCounter shares the handler OraIncCounter with the Inc and Dec commands, whereas COUNTER
  // keeps GetCounter in a group apart. The permanent-parameter lists differ too: DecPermanentParam
  // is named under COUNTER only.
  Add(oracle.Commands,
      {{{"DelayCommit"}, "OraDelayCommit"},
       {{"DelayRollback"}, "OraDelayRollback"},
       {{"OraGetCounter", "OraIncCounter", "OraDecCounter"}, "OraIncCounter"},
       {{"OraGetCounter2", "OraIncCounter2", "OraDecCounter2"}, "OraIncCounter2"},
       {{"OraGetCounter12"}, ""},
       {{"OraIncCounter12"}, ""},
       {{"LoadRecords"}, "OraLoadCounters"},
       {{"SelectRecords"}, "OraSelectCounters"},
       {{"GetPermanentParam", "IncPermanentParam", "UpdatePermanentParam", "ClearPermanentParams"},
        "UpdatePermanentParams"},
       {{"SearchPermanentParams"}, ""}});
  AddStatAndListStores(oracle.Commands);
  t.push_back(std::move(oracle));

  TRouteClass user{"USER", "User", true, {}};
  // Ten query commands, from SelectUser to WebProxyAppServerList, end in SelectDocument. A new
  // query that needs a different handler must leave this group, because a group has a single
  // handler for all its names.
  Add(user.Commands,
      {{{"CreateUser"}, "CreateDocument"},
       {{"GetUser"}, "GetDocument"},
       {{"SelectUser", "SearchUser", "SearchUserFromUID", "LastUpdateDocument", "SectionList",
         "DepartmentList", "ListGroupFromUser", "ListUserFromGroup", "ListAllGroup",
         "WebProxyAppServerList"},
        "SelectDocument"},
       {{"ReplaceUser"}, "UpdateDocument"},
       {{"DeleteUser"}, "DeleteDocument"},
       {{"DelayCommit"}, ""},
       {{"DelayRollback"}, ""},
       {{"LockUser"}, "LockDocument"},
       {{"UnlockUser"}, "UnlockDocument"},
       {{"CheckChangeJournal"}, ""},
       {{"DuplicateUser"}, "DuplicateDocument"},
       {{"LoginUser"}, ""},
       {{"LogoutUser"}, ""},
       {{"UpdateUserGroup"}, ""}});
  t.push_back(std::move(user));

  TRouteClass alarm{"ALARM", "Alarm", true, {}};
  // The ALARM commands are added in pieces so that the two Prefix entries sit at fixed places in
  // the search order. Commands like GetDINPUT and GetNetworkConfig have no underscore after Get
  // and so never meet the "Get_" pattern.
  Add(alarm.Commands, {{{"FindDeviceByName"}, ""},
                       {{"FindDeviceNameByHost"}, ""},
                       {{"GetCachedAlarmList"}, ""},
                       {{"GetAlarmDeviceFileName"}, ""},
                       {{"GetAlarmDeviceList"}, "GetDocument"},
                       {{"ReplaceAlarmDeviceList"}, "UpdateDocument"},
                       {{"FetchAlarm"}, ""},
                       {{"GetNetworkConfig"}, ""},
                       {{"SetNetworkConfig"}, ""},
                       {{"StoreAlarm"}, ""},
                       {{"StoreMessage"}, ""},
                       {{"ResetAlarm"}, "ResetAlarmDevice"},
                       {{"SyncClock"}, ""},
                       {{"FetchAndUpdateAlarm"}, ""},
                       {{"AllAlarmOFF"}, ""},
                       {{"AllAlarmLostConnectionReset"}, "AllAlarmReset"},
                       {{"GetCSVIFConfig"}, ""},
                       {{"GetDINPUT"}, ""},
                       {{"GetDOUTPUT"}, ""},
                       {{"PutDOUTPUT"}, ""},
                       {{"UpdateDOUTPUT"}, ""}});
  // "Get_Limits" and "Get_" alone both match, while "get_Limits" does not. An Exact name beginning
  // with "Get_" has to be added before this line, or the pattern answers first and the entry is
  // never reached.
  alarm.Commands.push_back({"Get_", "GetApplicationConfig", TMatch::Prefix});
  Add(alarm.Commands, {{{"SetCSVIFConfig"}, ""}});
  alarm.Commands.push_back({"Set_", "SetApplicationConfig", TMatch::Prefix});
  Add(alarm.Commands, {{{"GetADBuffer"}, ""},
                       {{"GetADRangeCheckRunFlag"}, ""},
                       {{"UpdateADRangeCheckRunFlag"}, ""},
                       {{"EraseConfig"}, ""}});
  t.push_back(std::move(alarm));

  TRouteClass csvif{"CSVIF", "CSVIF", true, {}};
  Add(csvif.Commands, {{{"SendPacket"}, ""},
                       {{"SetReplyTestMode"}, ""},
                       {{"GetModuleConfig"}, ""},
                       {{"OverrideModuleConfig"}, ""},
                       {{"ExecuteCSVIF"}, ""}});
  t.push_back(std::move(csvif));

  TRouteClass transfer{"TRANSFER", "Transfer", true, {}};
  // Requests that read jobs (SearchJob, GetJob, ListAllClassesInJobQueue) meet in SelectDocument,
  // and four that alter the queue meet in UpdateDocument, among them OptimizeTransferQueue.
  Add(transfer.Commands,
      {{{"ShowTransferStatus"}, ""},
       {{"StartTransfer"}, ""},
       {{"StopTransfer"}, ""},
       {{"ClearJobCache"}, ""},
       {{"RequestJobCache"}, ""},
       {{"DelayCommit"}, "IBDelayCommit"},
       {{"DelayRollback"}, "IBDelayRollback"},
       {{"UpdateJob", "RetryOverRecordsUpdate", "OptimizeTransferQueue", "ErrorRecordsReset"},
        "UpdateDocument"},
       {{"SearchJob", "GetJob", "ListAllClassesInJobQueue"}, "SelectDocument"},
       {{"GetMaxOrderNumber"}, "CalcDocument"},
       {{"DeleteJob"}, "DeleteDocument"},
       {{"SubmitJobs"}, ""},
       {{"TransferDocument"}, ""},
       {{"CheckChangeJournal"}, ""}});
  t.push_back(std::move(transfer));

  TRouteClass diruvaza{"DIRUVAZA", "DIRUVAZA", true, {}};
  Add(diruvaza.Commands, {{{"ExecuteTAVROCommand"}, ""}});
  // The handler is the literal name "TAVRO_xxxx"; nothing is filled in from the command.
  // "TAVRO_Reset" and "TAVRO_Open" both return that same string, and the text after the prefix
  // remains only in the request.
  diruvaza.Commands.push_back({"TAVRO_", "TAVRO_xxxx", TMatch::Prefix});
  Add(diruvaza.Commands, {{{"SafeTAVROCommand"}, ""}});
  t.push_back(std::move(diruvaza));

  TRouteClass script{"SCRIPT", "Script", true, {}};
  Add(script.Commands, {{{"ExecuteScript"}, ""},
                        {{"SelectAllScript"}, ""},
                        {{"SendUDPData"}, ""},
                        {{"InquirePermission"}, ""},
                        {{"ForkExecuteScript"}, ""},
                        {{"SendTCPData"}, ""},
                        {{"SendReceiveTCPData"}, ""},
                        {{"JobRoster"}, ""},
                        {{"KillTask"}, ""},
                        {{"FreeCount"}, ""},
                        {{"CreateScriptSubFolders"}, ""}});
  t.push_back(std::move(script));

  TRouteClass mail{"MAIL", "Mail", true, {}};
  // MailCommandLogin, MailCommandScript and MailCommandFax are separate Exact entries, not a
  // prefix pattern, so another text beginning with MailCommand finds no handler.
  Add(mail.Commands, {{{"SearchMail"}, ""},
                      {{"GetMail"}, ""},
                      {{"DeleteMail"}, ""},
                      {{"SendMail"}, ""},
                      {{"GetMailAddressBySession"}, ""},
                      {{"MailCommandLogin"}, ""},
                      {{"MailCommandScript"}, ""},
                      {{"SearchAndExecMailCommands"}, ""},
                      {{"UpdatePooledSession"}, ""},
                      {{"ListPooledSession"}, ""},
                      {{"GetPooledSession"}, ""},
                      {{"DeletePooledSession"}, ""},
                      {{"ClearPreviousMailIDList"}, ""},
                      {{"MailCommandFax"}, ""}});
  t.push_back(std::move(mail));

  TRouteClass xbee{"XBEE", "XBEE", true, {}};
  Add(xbee.Commands, {{{"RequestATCommand"}, ""},
                      {{"RequestRemoteATCommand"}, ""},
                      {{"TransmitDataAddr64"}, ""},
                      {{"TransmitDataAddr16"}, ""}});
  // The name stays empty because a TwoChars entry is matched by length alone: "ID" and "zz" both
  // reach SpecificATCommands. An Exact command of two characters would have to be added above this
  // line to be found.
  xbee.Commands.push_back({"", "SpecificATCommands", TMatch::TwoChars});
  // UserATCommand is longer than two characters, so it needs this entry of its own to reach the
  // same handler as the pattern.
  Add(xbee.Commands, {{{"UserATCommand"}, "SpecificATCommands"},
                      {{"TransmitData"}, ""},
                      {{"ResetFrameBuffer"}, ""},
                      {{"UpdateDeviceMaster"}, ""},
                      {{"FindSerialNumberByName"}, ""},
                      {{"GetSelfSerialNumber"}, ""},
                      {{"RequestTDCPCommand"}, ""},
                      {{"SafeTDCPCommand"}, ""},
                      {{"FindDevice"}, ""},
                      {{"DistantTDCPCommand"}, ""}});
  t.push_back(std::move(xbee));

  TRouteClass webproxy{"WEBPROXY", "WebProxy", false, {}};
  Add(webproxy.Commands, {{{"URLRequest"}, ""}, {{"URLPost"}, ""}});
  t.push_back(std::move(webproxy));

  TRouteClass serial{"SERIAL", "Serial", true, {}};
  // TransmitData and FindDevice are also commands of XBEE and ZB. The copies are independent
  // entries, so changing one here leaves the other classes as they are.
  Add(serial.Commands, {{{"GetDeviceList"}, ""},
                        {{"ReadStringFromBuffer"}, ""},
                        {{"CountStringBuffer"}, ""},
                        {{"TransmitData"}, ""},
                        {{"QuerySysEx"}, ""},
                        {{"ConvFirmataString"}, ""},
                        {{"SubmitFaxDocument"}, ""},
                        {{"FindDevice"}, ""},
                        {{"QueryTWE"}, ""},
                        {{"QueryString"}, ""}});
  t.push_back(std::move(serial));

  TRouteClass zb{"ZB", "ZB", true, {}};
  Add(zb.Commands, {{{"RequestATCommand"}, ""},
                    {{"RequestRemoteATCommand"}, ""},
                    {{"GetAddrConvTable"}, ""},
                    {{"ClearAddrConvTable"}, ""}});
  // Same rule as in XBEE, held as a separate entry; a change to the two-character handling has to
  // be made in both classes.
  zb.Commands.push_back({"", "SpecificATCommands", TMatch::TwoChars});
  Add(zb.Commands, {{{"UserATCommand"}, "SpecificATCommands"},
                    {{"TransmitDataAddr64"}, ""},
                    {{"TransmitData"}, ""},
                    {{"GetSelfSerialNumber"}, ""},
                    {{"UpdateDeviceMaster"}, ""},
                    {{"GetDeviceMaster"}, ""},
                    {{"FindSerialNumberByName"}, ""},
                    {{"FindDevice"}, ""},
                    {{"RequestTDCPCommand"}, ""},
                    {{"SafeTDCPCommand"}, ""}});
  t.push_back(std::move(zb));

  TRouteClass mqtt{"MQTT", "MQTT", true, {}};
  // The upper-case names must be sent exactly so: "Connect" does not match CONNECT, because only
  // the class text is expected in upper case, and the command is compared as it stands.
  Add(mqtt.Commands, {{{"CreateEndPoint"}, ""},
                      {{"RemoveEndPoint"}, ""},
                      {{"GetEndPointList"}, ""},
                      {{"FindEndPoint"}, ""},
                      {{"CONNECT"}, ""},
                      {{"PINGREQ"}, ""},
                      {{"DISCONNECT"}, ""},
                      {{"SUBSCRIBE"}, ""},
                      {{"UNSUBSCRIBE"}, ""},
                      {{"PUBLISH"}, ""}});
  t.push_back(std::move(mqtt));

  return t;
}

}  // namespace

const std::vector<TRouteClass>& RoutingTable() {
  // Built on the first call; C++ guarantees that this happens once even when threads arrive
  // together. The vector is const afterwards, so pointers and references into it stay valid until
  // the program ends.
  static const std::vector<TRouteClass> table = BuildTable();
  return table;
}

const TRouteClass* FindRouteClass(std::string_view UpperClass) {
  for (const auto& c : RoutingTable()) {
    // The comparison is case-sensitive and does no conversion: "COUNTER" finds its entry,
    // "Counter" gives nullptr.
    if (c.ClassName == UpperClass) return &c;
  }
  return nullptr;
}

const std::string& FindRouteHandler(const TRouteClass& Class, std::string_view Command) {
  // Static because the function returns a reference; a local string would be gone by the time the
  // caller reads it. The other results refer into Class, so they live as long as that entry does.
  static const std::string kNone;
  for (const auto& e : Class.Commands) {
    switch (e.Match) {
      case TMatch::Exact:
        if (Command == e.Name) return e.Handler;
        break;
      case TMatch::Prefix:
        // A command shorter than the prefix is safe to cut, since substr stops at the end of the
        // text: "Get" stays "Get" and differs from "Get_".
        if (Command.substr(0, e.Name.size()) == e.Name) return e.Handler;
        break;
      case TMatch::TwoChars:
        if (Command.size() == 2) return e.Handler;
        break;
    }
  }
  return kNone;
}

}  // namespace castra

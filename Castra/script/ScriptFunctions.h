// The script functions registered in every pooled state, one table per
// family. A family file defines its functions with CASTRA_SCRIPT_FUNCTION
// (ScriptFunction.h) and lists each with one line in its table; the
// families still to come add their table to ScriptFunctionTable.
#pragma once

#include <vector>

#include "Castra/script/LuaSessionPool.h"

namespace castra::script {

// Script runs and tasks, here and on other servers: script_exec,
// script_rexec, script_result, ...
const std::vector<TScriptFunction>& ScriptRunFunctions();
// Services, logging and synchronisation: log_msg, wait_time,
// critical_session_enter and _leave (also as critical_section_...),
// event_set, event_wait.
const std::vector<TScriptFunction>& ScriptServiceFunctions();
// Texts, lists, CSV and hex: csv_to_tbl, list_to_hex, readUTF_hex, ...
const std::vector<TScriptFunction>& ScriptTextFunctions();
// Dates, bits and GPS: day_of_week, bit_and, gps_distance_course, ...
const std::vector<TScriptFunction>& ScriptDateBitGpsFunctions();
// Shared and session data: get_shared_data, set_session_data, ...
const std::vector<TScriptFunction>& ScriptSharedDataFunctions();
// Shared, session and permanent string lists: add_shared_strlist, ...
const std::vector<TScriptFunction>& ScriptStringListFunctions();
// COUNTER's permanent parameters and statistics: get_permanent_data,
// add_stat_data, summary_stat_data, ...
const std::vector<TScriptFunction>& ScriptPermanentDataFunctions();
// COUNTER's series strings: add_series_str, search_series_str, ...
const std::vector<TScriptFunction>& ScriptSeriesStringFunctions();
// ORACLE's stores: get_oracle_data, add_stat_oracle, pop_oracle_strlist, ...
const std::vector<TScriptFunction>& ScriptOracleDataFunctions();
// MASTERS: master_item_find, master_item_add, ...
const std::vector<TScriptFunction>& ScriptMasterDataFunctions();
// The data of any server: get_net_data, add_per_net_strlist,
// search_stat_net_data, script_net_list, ...
const std::vector<TScriptFunction>& ScriptNetDataFunctions();
// XBEE and ZB radio modules: xbee_dio, xbee_tdcp_command, zb_all_list, ...
const std::vector<TScriptFunction>& ScriptRadioFunctions();
// SERIAL's ports, TWE and Firmata devices and fax, and the byte dump and
// 7-bit packing: serial_print, serial_command, fax_submit, log_hexdump,
// tbl_to_hex72, ...
const std::vector<TScriptFunction>& ScriptSerialFunctions();
// DIRUVAZA's TAVRO board: tavro_pos, tavro_di, tavro_command, ...
const std::vector<TScriptFunction>& ScriptTavroFunctions();
// ALARM's devices: rundle_get, alarm_dout_set, alarm_adbuff_get, the
// device lists, ...
const std::vector<TScriptFunction>& ScriptAlarmDeviceFunctions();
// MQTT's end points: mqtt_open, mqtt_publish, ..., and topic_to_tbl.
const std::vector<TScriptFunction>& ScriptMqttFunctions();
// MAIL: mail_send, mail_receive, ..., get_authorized_session.
const std::vector<TScriptFunction>& ScriptMailFunctions();

// Plain network peers: tcp_send_data, tcp_send_recv_data, udp_send_data,
// scratch_send, http_get, http_post, http_put.
const std::vector<TScriptFunction>& ScriptNetworkFunctions();
// Login sessions and the CSV gateway: create_session, renew_session,
// delete_session, register_my_address, csvif_exec, perform_csvif.
const std::vector<TScriptFunction>& ScriptSessionGatewayFunctions();

// Every registered function of every family.
std::vector<TScriptFunction> ScriptFunctionTable();

}  // namespace castra::script

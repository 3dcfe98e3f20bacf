-- Services, logging and synchronisation.
local SELF_STOP = "a script cannot stop or restart the SCRIPT service it runs in"

check_cases {
  {"log_msg('services: plain line')", n = 0, log = ":LUA Script:0:0:services: plain line"},
  {"log_msg('services: own module', 'ScriptTest')", n = 0, log = ":ScriptTest:0:0:services: own module"},
  {"log_msg(string.rep('x', 300))", n = 0, log = ":LUA Script:0:0:" .. string.rep("x", 197) .. "..."},
  {"perform_kovel('SESSION', 'UpdateGlobalParam', 'Key', 'pk', 'Value', 'v1', 'Value', 'v2')", "Success", ""},
  {"get_shared_data('pk')", true, "v2"},
  {"perform_kovel('BASIC', 'GetServerName')", "Success", ""},
  {"perform_kovel('SESSION', 'GetSessionParam', 'SessionToken', 'none', 'Key', 'k')", "Fail",
   "SessionToken not found", log = "perform_kovel:*ERROR* SessionToken not found"},
  {"perform_kovel('SESSION', 'UpdateGlobalParam', 'bad name', 'x')", "Fail", 'invalid element name "bad name"',
   log = 'perform_kovel:*EXCEPTION* invalid element name "bad name"'},
  {"perform_kovel('BASIC', 'RestartModule', 'TargetClass', 'script')", "Fail", SELF_STOP,
   log = "perform_kovel:*EXCEPTION* " .. SELF_STOP},
  {"perform_kovel('basic', 'ShutdownModules')", "Fail", SELF_STOP},
  {"perform_kovel('BASIC', 'ShutdownModules', 'TargetClass', ' Script ')", "Fail", SELF_STOP},
  {"service_module_restart('SCRIPT')", false, log = "service_module_restart:*EXCEPTION* " .. SELF_STOP},
  {"service_module_restart('CONVERT', 1)", false, log = "service_module_restart:*EXCEPTION* RestartModule failed"},
  {"service_module_restart('CONVERT', 30)", true},
  {function()
     local ok, modules = service_module_status()
     return ok, modules.SCRIPT, modules.SESSION, modules.CONVERT, modules.ORACLE
   end, true, true, true, true, false},
  {function()
     local ok, handle = critical_session_enter('svc.m', 100)
     local held = g_mutex_handles[handle]
     local again, second = critical_session_enter('svc.m', 0)  -- the same run may enter twice
     critical_section_leave(second)
     return ok, type(handle), held, again, critical_session_leave(handle), g_mutex_handles[handle] == nil
   end, true, "number", true, true, true, true},
  {"critical_session_leave(987654)", false, log = "critical_session_leave:*EXCEPTION* ReleaseMutex() failed"},
  {"critical_section_leave(987655)", false},
  {function() event_set('svc.e') return event_wait('svc.e', 50) end, false},
  -- A mutex held by another run: refused within the wait, taken once that
  -- run lets it go.
  {function()
     script_fork_exec('holder', {})
     for _ = 1, 250 do
       if select(2, get_shared_data('holder.in')) == 'yes' then break end
       wait_time(20)
     end
     local busy = critical_session_enter('svc.held', 100)
     local ok, handle
     for _ = 1, 50 do
       event_set('svc.release')
       ok, handle = critical_session_enter('svc.held', 100)
       if ok then break end
     end
     if ok then critical_session_leave(handle) end
     return busy, ok
   end, false, true},
}

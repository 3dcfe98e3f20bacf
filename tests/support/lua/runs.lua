-- Runs and tasks. The test starts this script as "runs" with
-- result_records="yes", alone in a pool of 16.
local SLEEPER_ALIVE = 200  -- tries of 20 ms

-- Waits until Pred() holds (up to about four seconds).
local function eventually(pred)
  for _ = 1, SLEEPER_ALIVE do
    if pred() then return true end
    wait_time(20)
  end
  return pred()
end

local function running(id)
  local _, ids = script_job_roster()
  return holds(ids, id)
end

check_cases {
  {"script_free_count()", 15},
  {"script_free_count(1, 'x', nil)", 15},
  {function()
     local ok, ids, names = script_job_roster()
     for i, id in ipairs(ids) do
       if id == g_taskid then return ok, #ids, names[i] end
     end
     return ok, #ids, "not listed"
   end, true, 1, "runs"},
  {"script_exec('child', {a = 1, b = '2'})", true},
  {"get_shared_data('child.seen')", true, "1,2"},
  {"script_exec('child', 'a,b', '3,4')", true},
  {"get_shared_data('child.seen')", true, "3,4"},
  {[[script_exec('child', 'a b', '"x,y" z')]], true},
  {"get_shared_data('child.seen')", true, "x,y,z"},
  {"script_exec('child', 'a,b', '5')", false, log = "script_exec:*EXCEPTION* script parameter error (script_exec)"},
  {"get_shared_data('child.seen')", true, "x,y,z"},
  {"script_exec('child', {a = true})", false,
   log = 'script_exec:*EXCEPTION* ParseParamTable:incorrect "value" type'},
  {"script_exec('nosuch', {})", false, log = "script_exec:*EXCEPTION* ExecuteScript failed, script not found"},
  {"script_exec2('child', {a = 'x&y<[%]>', b = '日本'})", true, {a = "x&y<[%]>", b = "日本"}},
  {"script_exec2('child', 'a', 'q')", true, {a = "q", b = "-"}},
  {"script_exec2('nosuch', 'a', 'q')", false, log = "script_exec2:*EXCEPTION* ExecuteScript failed, script not found"},
  {"script_fork_exec('nosuch', {})", false,
   log = "script_fork_exec:*EXCEPTION* ForkExecuteScript failed, script not found"},
  {function()
     local ok, id = script_fork_exec('sleeper', {})
     local started = eventually(function() return running(id) end)
     local killed = script_kill(id)
     local ended = eventually(function() return not running(id) end)
     return ok, #id, string.sub(id, 1, 3), started, killed, ended
   end, true, 17, "LUA", true, true, true},
  {"script_kill('LUA00000000000000')", false,
   log = "script_kill:*EXCEPTION* KillTask failed, no running script has the task id LUA00000000000000"},
  {"script_file_list('sub')", true, {"a", "deep/b"}},
  {"script_file_list('nosuch')", true, {}},
  {"script_result(g_taskid, 'own', 'yes')", true},
  {"script_result('LUA12345678901234', 'k', 'v')", false,
   log = "script_result:*EXCEPTION* no running script has the task id LUA12345678901234"},
  -- A script the caller started may report into the caller's results.
  {"script_exec('reporter', {parent = g_taskid})", true},
}

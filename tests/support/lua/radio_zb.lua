-- ZB: the simulated coordinator (own serial 0013A20040A0B0C0, "COORD") and
-- its nodes NODE1 (0013A20040000001, 1001, a router) and "a&b<2>"
-- (0013A20040000002, 1002), the device master filled by the test.

local function answer(ok, records)
  return ok, records and records[#records]
end

check_cases {
  {"zb_my_serial_number()", true, "0013A20040A0B0C0"},
  {"zb_find_device('NODE1')", true, "1001", "0013A20040000001", "NODE1", "router", "", false},
  {"zb_find_device('a&b<2>')", true, "1002", "0013A20040000002", "a&b<2>", "router", "", false},
  -- The coordinator's own entry has no device type of its discovery.
  {"zb_find_device('COORD')", true, "FFFE", "0013A20040A0B0C0", "COORD", "", "000A0001", true},
  {function()
     local ok, serials, addresses, names, types, ids, locals = zb_all_list()
     local rows = {}
     for i = 1, #serials do
       rows[#rows + 1] = table.concat({serials[i], addresses[i], names[i], types[i], ids[i], tostring(locals[i])}, "/")
     end
     table.sort(rows)
     return ok, rows
   end, true, {"0013A20040000001/1001/NODE1/router//false", "0013A20040000002/1002/a&b<2>/router//false",
               "0013A20040A0B0C0/FFFE/COORD//000A0001/true"}},
  {function() return answer(zb_tdcp_command('NODE1', 'get')) end, true, "OK"},
  {function() return answer(zb_tdcp_safe_retry('a&b<2>', 'get')) end, true, "OK"},
  {"zb_dio('NODE1', 12, true)", true},
  {"zb_dio('nobody', 1, true)", false,
   log = "zb_dio:*EXCEPTION* FindSerialNumberByName failed, device not found"},
  {"zb_force_sample('NODE1')", true, {["0"] = "512"}, {["0"] = "0", ["12"] = "1"}},
  {"zb_force_sample('*')", false,
   log = "zb_force_sample:*EXCEPTION* device address error (zb_force_sample)"},
  {function()
     local ok, frames, data = zb_at_command('NODE1', 'MY', '')
     return ok, #frames, data
   end, true, 1, "1001"},
  {"zb_transmit_data('NODE1', '414243')", true},
}

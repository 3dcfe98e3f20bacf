-- XBEE: the simulated module (own serial 0013A20040A0B0C0, 16-bit 0001,
-- "COORD") and its nodes NODE1 (0013A20040000001, 1001) and "a&b<2>"
-- (0013A20040000002, 1002), the device master filled by the test.

-- The last record of a TDCP answer (the first is the tag).
local function answer(ok, records)
  return ok, records and records[#records]
end

check_cases {
  {"xbee_my_serial_number()", true, "0013A20040A0B0C0", "0001"},
  {"xbee_find_device('NODE1')", true, "1001", "0013A20040000001", "NODE1", false},
  {"xbee_find_device('a&b<2>')", true, "1002", "0013A20040000002", "a&b<2>", false},
  {"xbee_find_device('nobody')", false,
   log = "xbee_find_device:*EXCEPTION* FindDevice failed, device not found"},
  {function()
     local ok, serials, addresses, names, locals = xbee_all_list()
     local rows = {}
     for i = 1, #serials do
       rows[#rows + 1] = serials[i] .. "/" .. addresses[i] .. "/" .. names[i] .. "/" .. tostring(locals[i])
     end
     table.sort(rows)
     return ok, rows
   end, true, {"0013A20040000001/1001/NODE1/false", "0013A20040000002/1002/a&b<2>/false",
               "0013A20040A0B0C0/0001/COORD/true"}},
  {function() return answer(xbee_tdcp_command('NODE1', 'get')) end, true, "OK"},
  {function() return answer(xbee_tdcp_command('a&b<2>', 'get')) end, true, "OK"},
  {"xbee_tdcp_command('NODE1', 'get', true)", true, {}},
  {function() return answer(xbee_tdcp_safe_retry('NODE1', 'get')) end, true, "OK"},
  {function() return answer(xbee_tdcp_far_command('get', false, 'NODE1')) end, true, "OK"},
  {"xbee_tdcp_command('nobody', 'get')", false,
   log = "xbee_tdcp_command:*EXCEPTION* RequestTDCPCommand failed, FindSerialNumberByName failed, device not found"},
  {"xbee_dio('NODE1', 3, true)", true},
  {"xbee_duty('NODE1', 1, 1023)", true},
  {"xbee_dio('nobody', 1, true)", false,
   log = "xbee_dio:*EXCEPTION* FindSerialNumberByName failed, device not found"},
  {"xbee_force_sample('NODE1')", true, {["0"] = "1023"}, {["0"] = "1"}},
  {"xbee_force_sample('*')", false,
   log = "xbee_force_sample:*EXCEPTION* device address error (xbee_force_sample)"},
  {function()
     local ok, frames, data = xbee_at_command('NODE1', 'MY', '')
     return ok, #frames, data
   end, true, 1, "1001"},
  {"xbee_transmit_data('NODE1', '414243')", true},
}

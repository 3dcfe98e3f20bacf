-- ALARM's devices through the script functions, against emulated devices
-- whose state the test sets before the run and reads after it.
local NAMES = {"Tower", "Board", "Sensor", "Gone", "警報灯", "Cutter", "Mute"}
local TYPES = {"RUNDLE", "VUROVURE", "PULSOR", "VUROVURE", "RUNDLE", "VUROVURE", "RUNDLE"}
local ALERTS = {false, false, true, true, false, false, false}
local NONE_LOST = {false, false, false, false, false, false, false}

-- The signal table of a tower with the signals named in On set.
function tower(On)
  local t = {}
  for _, s in ipairs({"Red", "Yellow", "Green", "BlinkingRed", "BlinkingYellow", "BlinkingGreen", "Beep1", "Beep2"}) do
    t[s] = false
  end
  for _, s in ipairs(On) do t[s] = true end
  return t
end

-- alarm_adbuff_get in a few values: on success the sizes and some samples
-- and summaries, on failure the count of results and of filled tables.
function adbuff(Name)
  local r = {alarm_adbuff_get(Name)}
  if not r[1] then
    local filled = 0
    for k = 2, #r do
      if next(r[k]) then filled = filled + 1 end
    end
    return r[1], #r, filled
  end
  return r[1], #r[2], r[2][1], r[2][1024], r[3], #r[4], r[4][5], r[5].MeanValue, #r[8], r[8][1024]
end

check_cases {
  {"alarm_all_list()", true, NAMES, TYPES, ALERTS, NONE_LOST},
  {"alarm_sysalert_list()", true, {"Sensor", "Gone"}, {"PULSOR", "VUROVURE"}},
  -- towers and sensors
  {"rundle_get('Tower')", true, tower {"Red", "Green", "Beep2"}},
  {"rundle_set('Tower', 'Yellow', 0)", true},
  {"rundle_set('Tower', 'Red', false)", true},
  {"rundle_set('Tower', 'BlinkingGreen', 'x')", true},
  {"rundle_get('警報灯')", true, tower {"Yellow", "Green", "Beep2", "BlinkingGreen"}},
  {"rundle_get('Board')", false, {}, log = "rundle_get:*EXCEPTION* device type error"},
  {"rundle_get('Nobody')", false, {}, log = "rundle_get:*EXCEPTION* FindDeviceByName failed, device not found"},
  {"rundle_message('Tower', 'x')", false, log = "rundle_message:*EXCEPTION* device type error"},
  {"rundle_clock('Tower')", false, log = "rundle_clock:*EXCEPTION* device type error"},
  {"rundle_message('Sensor', 'Pump <3> & [A]')", true},
  {"rundle_clock('Sensor')", true},
  {"rundle_reset('Sensor')", true},
  {"rundle_get('Sensor')", true, tower {}},
  -- digital I/O and range checks
  {"alarm_dout_get('Board')", true, 165},
  {"alarm_din_get('Board')", true, 195},
  {"alarm_dout_set('Board', 5)", true},
  {"alarm_dout_get('Board')", true, 5},
  {"alarm_dout_set('Board', 300)", false,
   log = "alarm_dout_set:*EXCEPTION* PutDOUTPUT failed, DOUTPUT out of range (00 to FF)"},
  {"alarm_dout_get('Board')", true, 5},
  {"alarm_dout_set('Sensor', 255)", true},
  {"alarm_dout_get('Tower')", false, log = "alarm_dout_get:*EXCEPTION* device type error"},
  {"alarm_adrange_flag_set('Board', 2, true, true)", true},
  {"alarm_adrange_flag_set('Board', 3, false, 0)", true},
  {"alarm_adrange_flag_set('Board', 1, nil, false)", true},
  -- A/D buffers: whole, or false and eight empty tables
  {"adbuff('Board')", true, 1024, 0, 1023,
   {Overflow = true, NextWritePointer = 10, TransferPointer = 3, Sample = 1024, LastValue = 9, MeanValue = 512,
    MaxValue = 1023, MinValue = 0},
   1024, 7, 0, 1024, 1021},
  {"adbuff('Tower')", false, 9, 0, log = "alarm_adbuff_get:*EXCEPTION* device type error"},
  {"adbuff('Cutter')", false, 9, 0, log = "alarm_adbuff_get:*EXCEPTION* GetADBuffer failed, "},
  -- devices that do not answer are marked lost and then not contacted
  {"rundle_get('Mute')", false, {}, log = "rundle_get:*EXCEPTION* FetchAlarm failed, "},
  {"alarm_din_get('Gone')", false, log = "alarm_din_get:*EXCEPTION* GetDINPUT failed, "},
  {"alarm_din_get('Gone')", false, log = "alarm_din_get:*EXCEPTION* device network error"},
  {"rundle_get('Mute')", false, {}, log = "rundle_get:*EXCEPTION* device network error"},
  {"alarm_all_list()", true, NAMES, TYPES, ALERTS, {false, false, false, true, false, true, true}},
  {"alarm_sysalert_list()", true, {"Sensor"}, {"PULSOR"}},
  {"alarm_network_reset('ignored', 1)", true},
  {"alarm_all_list()", true, NAMES, TYPES, ALERTS, NONE_LOST},
  {"alarm_sysalert_list()", true, {"Sensor", "Gone"}, {"PULSOR", "VUROVURE"}},
}

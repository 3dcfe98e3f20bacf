-- COUNTER's series strings.
local ODD = 'a<b&c[%]*\t\r\nd'
local D = '2024/01/01 '

check_cases {
  {function() return add_series_str('k', ODD, D .. '10:00:00') end, true},
  {"add_series_str('k', 'b', '" .. D .. "11:00:00')", true},
  {"add_series_str('kx', 'c', '2024/01/02 00:00:00')", true},
  {"add_series_str('k', '')", false, log = "add_series_str:*ERROR* parameter error"},
  {"add_series_str('k', 'v', 'not a date')", false},
  {"search_series_str('k', true, '', '', '')", true, {"k", "k", "kx"}, {ODD, "b", "c"},
   {D .. "10:00:00", D .. "11:00:00", "2024/01/02 00:00:00"}},
  {"search_series_str('k', false, '', '', '', 1)", true, {"kx"}, {"c"}, {"2024/01/02 00:00:00"}},
  {"search_series_str('k', false, '', '', '', 2, 3)", true, {"k", "k"}, {"b", ODD},
   {D .. "11:00:00", D .. "10:00:00"}},
  {"search_series_str('k', true, '2024/01/02', '', '')", true, {"kx"}, {"c"}, {"2024/01/02 00:00:00"}},
  {"search_series_str('k', true, '" .. D .. "10:30:00', '2024/01/01', '')", true, {"k"}, {"b"},
   {D .. "11:00:00"}},
  {"search_series_str('k', true, '', '" .. D .. "11:00:00', '')", true, {"k", "k"}, {ODD, "b"},
   {D .. "10:00:00", D .. "11:00:00"}},
  {"search_series_str('k', true, '', '', '" .. D .. "11:00:00')", true, {"k"}, {ODD}, {D .. "10:00:00"}},
  {"search_series_str('k', true, '', 'x', 'y')", false,
   log = "search_series_str:*EXCEPTION* SearchSeriesString failed, parameter error"},
  {"count_series_str('k')", true, 2},
  {"count_series_str('kx')", true, 1},
  {"count_series_str('')", true, 3},
  {"count_series_str('never')", true, 0},
  {"sorted(key_list_series_str())", true, {"k", "kx"}},
  {"key_list_series_str('kx')", true, {"kx"}},
  -- an entry stored now comes after the older ones
  {"add_series_str('k', 'now')", true},
  {function()
     local ok, keys, values = search_series_str('k', true, '', '', '')
     return ok, #keys, values[#values]
   end, true, 4, "now"},
  {"clear_series_str('k', '" .. D .. "10:00:00')", true},
  {"count_series_str('k')", true, 2},
  {"clear_series_str('k')", true},
  {"count_series_str('kx')", true, 0},
  {"add_series_str('z', 'v')", true},
  {"clear_series_str()", true},
  {"key_list_series_str()", true, {}},
}

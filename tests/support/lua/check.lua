-- Test harness of the script function tables, preloaded in every state.
--
-- check_cases(cases) runs each case in order. A case is
--   {expression or function, expected value, expected value, ...}
-- with n = the number of expected values where one of them is nil, and
-- log = a line the server's event log must show afterwards. The
-- expression is evaluated as "return <expression>"; a function is called.
-- Results are compared by their printed form; approx(v, tolerance) accepts
-- any number that close to v.
-- The outcome goes back as result records: "fail<i>" for every case that
-- gave something else, "log<i>" for every expected log line, "done" last.

function approx(v, tolerance)
  return {approx = true, v, tolerance or 1e-9}
end

function show(v)
  local t = type(v)
  if t == "string" then return string.format("%q", v) end
  if t == "number" then
    if v == math.floor(v) and math.abs(v) < 2^53 then return string.format("%d", v) end
    return string.format("%.17g", v)
  end
  if t == "table" then
    if v.approx then return "~" .. show(v[1]) end
    local keys = {}
    for k in pairs(v) do keys[#keys + 1] = k end
    table.sort(keys, function(a, b) return show(a) < show(b) end)
    local parts = {}
    for _, k in ipairs(keys) do parts[#parts + 1] = "[" .. show(k) .. "]=" .. show(v[k]) end
    return "{" .. table.concat(parts, ",") .. "}"
  end
  return tostring(v)
end

-- The items of a list, sorted (lists whose order the service chooses).
function sorted(ok, list)
  if type(list) == "table" then table.sort(list) end
  return ok, list
end

-- True when the list holds v.
function holds(list, v)
  for _, x in ipairs(list or {}) do
    if x == v then return true end
  end
  return false
end

local function matches(got, want)
  if type(want) == "table" and want.approx then
    return type(got) == "number" and math.abs(got - want[1]) <= want[2]
  end
  return show(got) == show(want)
end

local function pack(...)
  return {n = select("#", ...), ...}
end

function check_cases(cases)
  local logs = 0
  for i, case in ipairs(cases) do
    local what, f = case[1], case[1]
    if type(what) == "string" then
      local err
      f, err = loadstring("return " .. what)
      if not f then f = function() error("does not compile: " .. err) end end
    else
      what = "case " .. i
    end
    local got = pack(pcall(f))
    local wanted = case.n or (#case - 1)
    local message
    if not got[1] then
      message = "raised " .. tostring(got[2])
    else
      local same = got.n - 1 == wanted
      for j = 1, wanted do
        same = same and matches(got[j + 1], case[j + 1])
      end
      if not same then
        local shown, expected = {}, {}
        for j = 2, got.n do shown[#shown + 1] = show(got[j]) end
        for j = 2, wanted + 1 do expected[#expected + 1] = show(case[j]) end
        message = "gave (" .. table.concat(shown, ", ") .. "), expected (" .. table.concat(expected, ", ") .. ")"
      end
    end
    if message then script_result(g_taskid, "fail" .. i, what .. ": " .. message) end
    if case.log then
      logs = logs + 1
      script_result(g_taskid, "log" .. logs, case.log)
    end
  end
  script_result(g_taskid, "done", tostring(#cases))
end

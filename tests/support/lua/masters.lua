-- MASTERS: masters and their items.
local ODD = 'a<b&c[%]*d'

-- The first texts of the items of master m.
function firsts(m)
  local ok, first = master_item_list(m)
  return ok, first
end

check_cases {
  {"master_create('M1', 'first')", true},
  {"master_create('M1')", false,
   log = "master_create:*EXCEPTION* CreateMaster failed, master already exists, master = M1"},
  {"master_create('M2')", true},
  {"master_item_list('M1')", true, {}, {}, {}},
  {"master_item_list('nope')", false,
   log = "master_item_list:*EXCEPTION* GetMaster failed, could not find the master. search = nope"},
  {"master_item_add('M1', 'A', 'one')", true},
  {"master_item_add('M1', 'A,B', 'two,\"x, y\"')", true},
  {"master_item_add('M1', ' A , B ,C,D', '3,b,c,d')", true},
  {"master_item_add('M1', 'A,B', '4,b')", true},
  {function() return master_item_add('M1', 'A', '"' .. ODD .. '"') end, true},
  {"master_item_list('M1')", true, {"one", "two", "3", "4", ODD}, {"", "x, y", "b", "b", ""},
   {"", "", "c", "", ""}},
  -- finding: the first item in list order with a child of that tag and text
  {"master_item_find('M1', 'B', 'x, y')", true, {A = "two", B = "x, y"}},
  {"master_item_find('M1', 'B', 'b', 'more', 'args')", true, {A = "3", B = "b", C = "c", D = "d"}},
  {"master_item_find('M1', 'D', 'd')", true, {A = "3", B = "b", C = "c", D = "d"}},
  {function() return master_item_find('M1', 'A', ODD) end, true, {A = ODD}},
  {"master_item_find('M1', 'B', 'none')", false, log = "master_item_find:*EXCEPTION* master_item not found"},
  {"master_item_find('M1', 'b', 'b')", false},
  {"master_item_find('nope', 'A', 'one')", false},
  -- items refused before anything is sent
  {"master_item_add('M1', 'A,B', 'x')", false,
   log = "master_item_add:*EXCEPTION* master parameter error (master_item_add)"},
  {"master_item_add('M1', 'A', 'x y')", false},
  {"master_item_add('M1', '1A', 'x')", false,
   log = "master_item_add:*EXCEPTION* master parameter error (master_item_add): \"1A\" is no tag name"},
  {"master_item_add('M1', 'a<b', 'x')", false},
  {"master_item_add('M1', 'p:q', 'x')", false},
  {"master_item_add('nope', 'A', 'x')", false,
   log = "master_item_add:*EXCEPTION* AddMasterItem failed, could not find the master. master = nope"},
  {"firsts('M1')", true, {"one", "two", "3", "4", ODD}},
  -- deleting by position (a number or a numeric text) or by first-tag text
  {"master_item_delete('M1', 0)", true},
  {"master_item_delete('M1', '0')", true},
  {"firsts('M1')", true, {"3", "4", ODD}},
  {"master_item_delete('M1', '4')", false,
   log = "master_item_delete:*EXCEPTION* DeleteMasterItem failed, illegal master index"},
  {function() return master_item_delete('M1', ODD) end, true},
  {"master_item_delete('M1', 'none')", false,
   log = "master_item_delete:*EXCEPTION* DeleteMasterItem failed, item tag not found."},
  {"firsts('M1')", true, {"3", "4"}},
  {"master_reload('any', 1)", true},
  {"firsts('M1')", true, {"3", "4"}},
  {"master_delete('M2')", true},
  {"master_delete('M2')", false},
  {"master_item_list('M2')", false},
}

-- MAIL through the script functions: mails sent to an SMTP sink, and a
-- dovecot mailbox that holds three fixture mails when the run starts.

-- The mailbox now: the count, the senders and the identifiers.
function mailbox()
  local ok, stamps, froms, tos, subjects, prios, ids = mail_retrieve_header()
  return ok, #stamps, froms, #ids
end

-- The identifier of the mail from Sender.
function id_of(Sender)
  local _, _, froms, _, _, _, ids = mail_retrieve_header()
  for i, f in ipairs(froms) do
    if f:find(Sender, 1, true) then return ids[i] end
  end
end

-- One mail read: its subject, sender, missed parts and body line count.
function receive(Sender, Delete)
  local ok, h, lines
  if Delete == nil then
    ok, h, lines = mail_receive(id_of(Sender))
  else
    ok, h, lines = mail_receive(id_of(Sender), Delete)
  end
  local keys = {}
  for k in pairs(h) do keys[#keys + 1] = k end
  table.sort(keys)
  return ok, h.Subject, h.From, h.MissedParts, #lines > 0, table.concat(keys, ",")
end

check_cases {
  -- sending: the sink holds what came, in this order
  {"mail_send('operator@example.com', 'castra@example.com', 'Three arguments')", true},
  {"mail_send('operator@example.com', 'castra@example.com', 'From a table', {'第1行', 'line 2'}, 'not a line')", true},
  {"mail_send('operator@example.com', 'castra@example.com', 'From arguments', 'a', 'b')", true},
  {"mail_send('operator@example.com', 'castra@example.com', string.rep('長い件名', 20), 'long')", true},
  {"mail_send('', 'castra@example.com', 'no recipient')", false},
  {"mail_send('a@example.com\\r\\nBcc: spy@example.com', 'castra@example.com', 'injected')", false},
  -- the mailbox
  {"mailbox()", true, 3, {"山田 太郎 <yamada@example.com>", "reporter@example.com", "qp@example.com"}, 3},
  {"receive('reporter@', false)", true, "Report with attachments", "reporter@example.com", "Yes", true,
   "From,MissedParts,Priority,Recipients,Subject,TimeStamp"},
  {"mailbox()", true, 3, {"山田 太郎 <yamada@example.com>", "reporter@example.com", "qp@example.com"}, 3},
  {"receive('qp@')", true, "こんにちは QP_test", "qp@example.com", "No", true,
   "From,MissedParts,Priority,Recipients,Subject,TimeStamp"},
  {"mailbox()", true, 2, {"山田 太郎 <yamada@example.com>", "reporter@example.com"}, 2},
  {"mail_receive('<nope@example.com>')", false, log = "mail_receive:*EXCEPTION* GetMail failed, ID not found"},
  {"mail_delete(id_of('yamada@'), '<nope@example.com>', id_of('reporter@'))", true},
  {"mail_retrieve_header()", true, {}, {}, {}, {}, {}, {}},
  -- the session MAIL keeps for a sender
  {"get_authorized_session('boss@example.com')", true, "TOK-boss-1"},
  {"get_authorized_session('nobody@example.com')", false,
   log = "get_authorized_session:*ERROR* session not found"},
}

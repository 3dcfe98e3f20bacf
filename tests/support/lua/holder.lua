local ok, handle = critical_session_enter('svc.held', 5000)
set_shared_data('holder.in', ok and 'yes' or 'no', true)
repeat until event_wait('svc.release', 100)
critical_session_leave(handle)

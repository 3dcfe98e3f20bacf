set_shared_data('child.seen', (g_params.a or '') .. ',' .. (g_params.b or ''), true)
script_result(g_taskid, 'a', g_params.a or '-')
script_result(g_taskid, 'b', g_params.b or '-')

script_result(g_params.parent, 'from_child', 'reported')

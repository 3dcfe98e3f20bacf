local key, value = g_params.SharedDataKey, g_params.SharedDataValue
set_shared_data('watch.seen', key .. '=' .. value, true)
if key == 'chain' then set_shared_data('chain', tostring(tonumber(value) + 1)) end

-- MQTT's end points through the script functions, against a mosquitto
-- broker of the test's own; an independent subscriber sees what reaches
-- the broker.
local PORT = tonumber(g_params.port)
PLANT = "castra-plant"  -- global: the cases are compiled on their own

-- Enable and SocketReady of both end points.
function states()
  local ok, enable, ready = mqtt_all_list()
  return ok, enable, ready
end

check_cases {
  {"mqtt_all_list()", true, {false, false}, {false, false}, {"Plant", "Spare"}, {PLANT, "castra-spare"},
   {"127.0.0.1", "127.0.0.1"}, {PORT, PORT}, {"", ""}, {"", ""}, {"castra", "castra"}, {"", ""},
   {"will/plant", ""}, {"bye <&>", ""}, {1, 0}, {false, false}, {1024, 1024}, {false, false}},
  {"mqtt_find_endpoint('Plant')", true, PLANT},
  {"mqtt_find_endpoint('castra-spare')", true, "castra-spare"},
  {"mqtt_find_endpoint('Nobody')", false, log = "mqtt_find_endpoint:*ERROR* TitleOrClientID not found"},
  {"mqtt_connect(PLANT)", false, log = "mqtt_connect:*ERROR* EndPoint is already removed"},
  {"mqtt_open(PLANT)", true},
  {"mqtt_open(PLANT)", false, log = "mqtt_open:*ERROR* EndPoint is already created"},
  {"mqtt_connect(PLANT)", true, 0},
  {"states()", true, {true, false}, {true, false}},
  {"mqtt_ping(PLANT)", true},
  {"mqtt_subscribe(PLANT, 'in/a,in/b', '0,1', 10)", true, "0,1"},
  {"mqtt_subscribe(PLANT)", false, log = "mqtt_subscribe:*ERROR* SubscribeTopicList is null"},
  {"mqtt_subscribe(PLANT, 'in/c', '1', 0)", false, log = "mqtt_subscribe:*EXCEPTION* MessageID error"},
  {"mqtt_unsubscribe(PLANT, 'in/b', 'eleven')", false, log = "mqtt_unsubscribe:*EXCEPTION* MessageID error"},
  {"mqtt_unsubscribe(PLANT, 'in/b', 11)", true},
  {"mqtt_unsubscribe(PLANT)", false, log = "mqtt_unsubscribe:*ERROR* UnsubscribeTopicList is null"},
  -- refused publications never reach the broker
  {"mqtt_publish(PLANT, 'out/x', 'x', 1, false, 0)", false, log = "mqtt_publish:*EXCEPTION* MessageID error"},
  {"mqtt_publish(PLANT, 'out/e', '')", false, log = "mqtt_publish:*ERROR* Payload is null"},
  {"mqtt_publish_hex(PLANT, 'out/hex', '41G')", false, log = "mqtt_publish_hex:*ERROR* Payload format error"},
  {"mqtt_publish('', 'out/x', 'x')", false, log = "mqtt_publish:*ERROR* ClientID is null"},
  {"mqtt_publish('ghost', 'out/x', 'x')", false, log = "mqtt_publish:*ERROR* ClientID not found"},
  -- the four the subscriber gets, in this order
  {"mqtt_publish(PLANT, 'out/text', 'Pump <3> & 日本')", true},
  {"mqtt_publish(PLANT, 'out/q1', 'q1', 1, 0, 77)", true},
  {"mqtt_publish(PLANT, 'out/q2', 'q2', 2)", true},
  {"mqtt_publish_hex(PLANT, 'out/hex', '414243')", true},
  {"mqtt_ping(PLANT)", true},
  {"mqtt_disconnect(PLANT)", true},
  {"mqtt_close(PLANT)", true},
  {"mqtt_ping(PLANT)", false, log = "mqtt_ping:*ERROR* EndPoint is already removed"},
  {"states()", true, {false, false}, {false, false}},
  -- topics
  {"topic_to_tbl('a/b/c')", {"a", "b", "c"}},
  {"topic_to_tbl('/a//b/')", {"a", "b"}},
  {"topic_to_tbl('a b/c')", {"a", "b", "c"}},
  {"topic_to_tbl('')", {}},
  {[[topic_to_tbl('"x/y"/z')]], {"x/y", "z"}},
  {"topic_to_tbl('工場/第3/温度')", {"工場", "第3", "温度"}},
}

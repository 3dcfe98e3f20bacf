#!/usr/bin/python3
"""An outside MQTT 3.1 client for the tests, on Debian's paho package.

  MqttPaho.py pub HOST PORT USER PASSWORD TOPIC QOS MESSAGE...
      publishes each message in turn and waits until each is complete
      (PUBACK at QoS 1, PUBCOMP at QoS 2); exits 0 when all were.
  MqttPaho.py sub HOST PORT USER PASSWORD TOPIC QOS COUNT SECONDS
      subscribes, prints "<qos> <topic> <payload>" for every message until
      COUNT came or SECONDS passed; prints "ready" once subscribed; exits 0
      when COUNT came.

USER "" connects without a user name.
"""
import sys
import threading
import time

import paho.mqtt.client as mqtt


def connect(host, port, user, password, on_message=None):
    c = mqtt.Client(protocol=mqtt.MQTTv31)
    if user:
        c.username_pw_set(user, password)
    connected = threading.Event()
    c.on_connect = lambda client, userdata, flags, rc: connected.set() if rc == 0 else None
    if on_message:
        c.on_message = on_message
    c.connect(host, int(port), 60)
    c.loop_start()
    if not connected.wait(10):
        sys.exit("no CONNACK")
    return c


def pub(host, port, user, password, topic, qos, *messages):
    c = connect(host, port, user, password)
    for m in messages:
        info = c.publish(topic, m, int(qos))
        info.wait_for_publish()
    c.disconnect()
    c.loop_stop()


def sub(host, port, user, password, topic, qos, count, seconds):
    got = []
    done = threading.Event()

    def on_message(client, userdata, msg):
        got.append(msg)
        print(msg.qos, msg.topic, msg.payload.decode("utf-8", "replace"), flush=True)
        if len(got) >= int(count):
            done.set()

    c = connect(host, port, user, password, on_message)
    subscribed = threading.Event()
    c.on_subscribe = lambda client, userdata, mid, granted: subscribed.set()
    c.subscribe(topic, int(qos))
    if not subscribed.wait(10):
        sys.exit("no SUBACK")
    print("ready", flush=True)
    done.wait(float(seconds))
    c.disconnect()
    c.loop_stop()
    sys.exit(0 if len(got) >= int(count) else 1)


if __name__ == "__main__":
    {"pub": pub, "sub": sub}[sys.argv[1]](*sys.argv[2:])

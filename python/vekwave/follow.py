"""Readings as the program publishes them over MQTT."""

import json
import queue

from .errors import error_from_reading
from .units import unit_token


def _split_broker(broker, port):
    if port is None and broker.count(":") == 1:
        host, p = broker.split(":")
        return host, int(p)
    return broker, 1883 if port is None else int(port)


def follow(broker, topic, port=None, timeout=None, username=None, password=None):
    """Yields each reading published on ``<topic>/reading`` as a dict (the
    JSON the program sends: "good", "reason", "nm_vac", ...; values are None
    when the reading is not good; "dropped" is the number of readings the
    program has not published since it started, so a growing count tells
    what was missed). ``broker`` is "host" or "host:port";
    ``topic`` the program's topic prefix ("vekwave/<serial>", "vekwave/+"
    for every instrument) or a full topic. Ends after ``timeout`` seconds without a message (None: never).

    Needs paho-mqtt (Debian: python3-paho-mqtt).
    """
    try:
        import paho.mqtt.client as mqtt
    except ImportError as e:
        raise ImportError("vekwave.follow needs paho-mqtt (Debian: python3-paho-mqtt)") from e

    host, port = _split_broker(broker, port)
    if not topic.endswith("/reading") and not topic.endswith("#"):
        topic = topic.rstrip("/") + "/reading"
    messages = queue.Queue()

    def on_connect(client, userdata, flags, rc):
        if rc == 0:
            client.subscribe(topic, qos=0)

    def on_message(client, userdata, msg):
        messages.put(msg.payload)

    if hasattr(mqtt, "CallbackAPIVersion"):  # paho-mqtt 2
        client = mqtt.Client(mqtt.CallbackAPIVersion.VERSION1)
    else:  # paho-mqtt 1 (Debian 12: 1.6)
        client = mqtt.Client()
    if username:
        client.username_pw_set(username, password)
    client.on_connect = on_connect
    client.on_message = on_message
    client.connect_async(host, port)
    client.loop_start()
    try:
        while True:
            try:
                payload = messages.get(timeout=timeout)
            except queue.Empty:
                return
            try:
                yield json.loads(payload.decode("utf-8"))
            except ValueError:
                continue  # not a reading
    finally:
        client.disconnect()
        client.loop_stop()


def value_of(reading, unit="nm vac"):
    """The value of a followed reading in ``unit`` (any spelling the program
    takes: "nm vac", "THz", "cm-1", ...). A reading that is not good raises
    the exception of its reason, as the server's reply would
    (``LinkLostError`` while the instrument is not answering,
    ``NoSignalError``, ...), so a script never acts on a stale value."""
    err = error_from_reading(reading)
    if err is not None:
        raise err
    value = reading.get(unit_token(unit))
    if not isinstance(value, (int, float)) or isinstance(value, bool):
        raise error_from_reading({"good": False, "reason": None})
    return value

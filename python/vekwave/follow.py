"""Readings as the program publishes them over MQTT."""

from __future__ import annotations

import json
import queue
import time
from typing import Any, Dict, Iterator, Optional, Tuple, Union

from .errors import error_from_reading, error_from_reason
from .units import unit_token

# paho-mqtt's answers to a connection, for the messages.
_REFUSALS = {
    1: "unacceptable protocol version",
    2: "client identifier rejected",
    3: "broker unavailable",
    4: "bad user name or password",
    5: "not authorised",
}


class BrokerError(ConnectionError):
    """The broker could not be reached in time, or refused the connection
    (a wrong user name or password, say); ``host`` and ``port`` name it."""

    def __init__(self, host: str, port: int, why: str) -> None:
        super().__init__("MQTT broker at %s:%d: %s" % (host, port, why))
        self.host = host
        self.port = port


def _split_broker(broker: str, port: Optional[int], tls: bool) -> Tuple[str, int]:
    if port is None and broker.count(":") == 1:
        host, p = broker.split(":")
        return host, int(p)
    return broker, (8883 if tls else 1883) if port is None else int(port)


def follow(broker: str, topic: str, port: Optional[int] = None,
           timeout: Optional[float] = None, username: Optional[str] = None,
           password: Optional[str] = None, cafile: Optional[str] = None,
           connect_timeout: float = 10.0) -> Iterator[Dict[str, Any]]:
    """Yields each reading published on ``<topic>/reading`` as a dict (the
    JSON the program sends: "good", "reason", "nm_vac", ..., "seq"; values
    are None when the reading is not good; "dropped" is the number of
    readings the program has not published since it started, so a growing
    count tells what was missed). ``broker`` is "host" or "host:port";
    ``topic`` the program's topic prefix ("vekwave/<serial>", "vekwave/+"
    for every instrument) or a full topic.

    ``cafile`` connects with TLS, the broker's certificate checked against
    that CA file (the program's ``mqtt_cafile``); the port is then 8883
    unless given. A broker that cannot be reached within
    ``connect_timeout`` seconds, or that refuses the connection (wrong
    password, not authorised), raises ``BrokerError`` naming host, port and
    reason: never an empty, silent stream. Once connected, the stream ends
    after ``timeout`` seconds without a message (None: never).

    Needs paho-mqtt (Debian: python3-paho-mqtt).
    """
    try:
        import paho.mqtt.client as mqtt
    except ImportError as e:
        raise ImportError("vekwave.follow needs paho-mqtt (Debian: python3-paho-mqtt)") from e

    host, port_ = _split_broker(broker, port, cafile is not None)
    if not topic.endswith("/reading") and not topic.endswith("#"):
        topic = topic.rstrip("/") + "/reading"
    messages: "queue.Queue[Union[bytes, BrokerError]]" = queue.Queue()
    connected = []

    def on_connect(client: Any, userdata: Any, flags: Any, rc: int) -> None:
        if rc == 0:
            connected.append(True)
            client.subscribe(topic, qos=0)
        else:
            messages.put(BrokerError(host, port_, "refused the connection: %s"
                                     % _REFUSALS.get(rc, "code %d" % rc)))

    def on_message(client: Any, userdata: Any, msg: Any) -> None:
        messages.put(msg.payload)

    if hasattr(mqtt, "CallbackAPIVersion"):  # paho-mqtt 2
        client = mqtt.Client(mqtt.CallbackAPIVersion.VERSION1)
    else:  # paho-mqtt 1 (Debian 12: 1.6)
        client = mqtt.Client()
    if username:
        client.username_pw_set(username, password)
    if cafile is not None:
        import ssl

        # The broker's certificate checked against cafile, with its host name.
        client.tls_set(ca_certs=cafile, tls_version=ssl.PROTOCOL_TLS_CLIENT)
    client.on_connect = on_connect
    client.on_message = on_message
    client.connect_async(host, port_)
    client.loop_start()
    try:
        deadline = time.monotonic() + connect_timeout
        quiet_since: Optional[float] = None  # the last message, or the connection
        while True:
            now = time.monotonic()
            if connected and quiet_since is None:
                quiet_since = now
            if not connected:
                if now >= deadline:
                    raise BrokerError(host, port_, "no connection within %r s" % connect_timeout)
                wait: Optional[float] = min(0.1, deadline - now)
            elif timeout is None:
                wait = None
            else:
                assert quiet_since is not None
                wait = quiet_since + timeout - now
                if wait <= 0:
                    return
            try:
                item = messages.get(timeout=wait)
            except queue.Empty:
                continue
            quiet_since = time.monotonic() if connected else None
            if isinstance(item, BrokerError):
                raise item
            try:
                reading = json.loads(item.decode("utf-8"))
            except ValueError:
                continue  # not a reading
            if isinstance(reading, dict):
                yield reading
    finally:
        client.disconnect()
        client.loop_stop()


def value_of(reading: Dict[str, Any], unit: str = "nm vac") -> float:
    """The value of a followed reading in ``unit`` (any spelling the program
    takes: "nm vac", "THz", "cm-1", ...; ValueError naming the choices for
    any other). A reading that is not good raises the exception of its
    reason, as the server's reply would (``LinkLostError`` while the
    instrument is not answering, ``NoSignalError``, ...), so a script never
    acts on a stale value."""
    token = unit_token(unit)
    err = error_from_reading(reading)
    if err is not None:
        raise err
    value = reading.get(token)
    if not isinstance(value, (int, float)) or isinstance(value, bool):
        raise error_from_reason(None)
    return float(value)

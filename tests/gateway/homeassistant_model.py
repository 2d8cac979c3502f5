#!/usr/bin/python3
"""What Home Assistant would show for a console, from the MQTT messages it
would have received, by Home Assistant's documented rules for MQTT
discovery, binary sensors and availability. Templates are rendered with
Jinja2, as Home Assistant does.

Reads "topic payload" lines (mosquitto_sub -v) on standard input, in the
order they arrived, and prints one JSON object: for each binary sensor
announced, its name and what is shown ("on", "off", "unknown" or
"unavailable").

The rules applied:
- a binary sensor starts "unknown";
- a state message is rendered through value_template (value = payload);
  the result equal to payload_on makes it on, to payload_off off, "None"
  unknown; any other result is ignored and the state stays as it was;
- availability: each availability topic's payload rendered through its
  value_template; payload_available makes it available, payload_not_available
  not; with several topics all must be available (the default mode "all");
  until a message arrives it is not available;
- not available shows "unavailable" whatever the state.
"""
import json
import sys

import jinja2

env = jinja2.Environment()


def render(template, value):
    if not template:
        return value
    return env.from_string(template).render(value=value).strip()


sensors = {}  # unique_id -> dict
lines = [line.rstrip("\n") for line in sys.stdin if line.strip()]
for line in lines:
    topic, _, payload = line.partition(" ")
    if topic.startswith("homeassistant/binary_sensor/") and topic.endswith("/config"):
        if not payload:
            continue
        config = json.loads(payload)
        sensors[config["unique_id"]] = {
            "config": config,
            "state": "unknown",
            "available": {a["topic"]: False for a in config.get("availability", [])},
        }
        continue
    for sensor in sensors.values():
        config = sensor["config"]
        if topic == config["state_topic"]:
            result = render(config.get("value_template"), payload)
            if result == config.get("payload_on", "ON"):
                sensor["state"] = "on"
            elif result == config.get("payload_off", "OFF"):
                sensor["state"] = "off"
            elif result == "None":
                sensor["state"] = "unknown"
        for entry in config.get("availability", []):
            if topic == entry["topic"]:
                result = render(entry.get("value_template"), payload)
                if result == entry.get("payload_available", "online"):
                    sensor["available"][topic] = True
                elif result == entry.get("payload_not_available", "offline"):
                    sensor["available"][topic] = False

shown = {}
for sensor in sensors.values():
    available = all(sensor["available"].values())
    shown[sensor["config"]["name"]] = sensor["state"] if available else "unavailable"
json.dump(shown, sys.stdout, sort_keys=True)
print()

// Settings of the MQTT publisher read from [publish] beside PublishConfig,
// held for the process: ha_discovery (retained Home Assistant configuration
// messages under homeassistant/).
#pragma once

struct PublishExtras {
    bool haDiscovery = false;
};

// The settings in force; the configuration file sets them.
PublishExtras& publishExtras();

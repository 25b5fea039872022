// A state record and driver whose transport is a scripted link: the driver
// tests' rig. The link answers from a table of command texts or from a
// responder function, and records what was sent.
#pragma once

#include "core/wmv.h"
#include "device/wavemeter.h"
#include "support/fakelink.h"

#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

struct ScriptedRig {
    using Table = std::map<std::string, std::string>;

    explicit ScriptedRig(bool usb = false, Table table = {})
        : ScriptedRig(usb, tableResponder(std::move(table), usb)) {}
    explicit ScriptedRig(Table table) : ScriptedRig(false, std::move(table)) {}
    // A responder function (any callable taking the sent bytes); a template so
    // that "{}" still means an empty table.
    template <typename F, typename = std::enable_if_t<
                              std::is_invocable_r_v<std::vector<QByteArray>, F, const QByteArray&>>>
    ScriptedRig(bool usb, F responder) {
        auto l = std::make_unique<FakeLink>(usb, FakeLink::Responder(std::move(responder)));
        link = l.get();
        wm.setLink(std::move(l));
    }

    Wmv wmv;
    Wavemeter wm{wmv};
    FakeLink* link = nullptr; // owned by wm
};

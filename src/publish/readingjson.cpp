/*
 * Builds two JSON texts from the state record: the reading as it stands, through makeReading and
 * the shared readingJson, and the instrument's identity, through infoOf and then infoJson.
 */
#include "publish/readingjson.h"

#include "core/wmv.h"
#include "core/wmvair.h"
#include "core/wmvreading.h"
#include "device/protocol.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace publish {

std::string currentReadingJson(const Wmv& wmv) {
    return readingJson(makeReading(wmv));
}

Info infoOf(const Wmv& wmv) {
    Info i;
    i.serial = wmv.serial;
    i.firmware = wmproto::versionText(wmv.wmversion);
    // minlambda and maxlambda may stand in either order: with 1100 and 350 the range still comes
    // out ascending, [350, 1100].
    i.minNm = std::min(wmv.minlambda, wmv.maxlambda);
    i.maxNm = std::max(wmv.minlambda, wmv.maxlambda);
    i.version = wmv.vekwaveversion;
    return i;
}

std::string infoJson(const Info& info) {
    return "{\"serial\":" + jsonString(info.serial) + ",\"firmware\":" + jsonString(info.firmware) +
           ",\"range_nm\":[" + jsonNumber(info.minNm) + "," + jsonNumber(info.maxNm) +
           "],\"program\":\"vekwave\",\"version\":" + jsonString(info.version) + "}";
}

} // namespace publish

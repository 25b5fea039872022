#include "calibration/wlm.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include "core/wmv.h"

namespace {

const QString kStandin = QStringLiteral(VEK_WLM_STANDIN);

// The pointers stay null if a symbol can't be resolved, so tests assert them before calling.
struct Controls {
    QLibrary lib{kStandin};
    void (*set)(double, std::int32_t) = nullptr;
    const std::int32_t* (*last)() = nullptr;
    Controls() {
        set = reinterpret_cast<void (*)(double, std::int32_t)>(lib.resolve("WlmStandin_Set"));
        last =
            reinterpret_cast<const std::int32_t* (*)()>(lib.resolve("WlmStandin_LastInstantiate"));
    }
};

TEST(Wlm, ReadingThroughTheStandIn) {
    Controls c;
    ASSERT_TRUE(c.set && c.last) << c.lib.errorString().toStdString();
    // Set before loading, because the running flag outlives each test and Instantiate returns it.
    c.set(780.2415, 1);
    WlmLibrary wlm(kStandin);
    Wmv v;
    v.useWLM = true;
    EXPECT_TRUE(WLM_load(v, wlm));
    EXPECT_TRUE(v.wlmOK);
    const std::int32_t* args = c.last();
    EXPECT_EQ(args[0], -1);
    EXPECT_EQ(args[1], 1);
    EXPECT_EQ(args[2], 0); // null pointer
    EXPECT_EQ(args[3], 0);
    EXPECT_DOUBLE_EQ(WLM_getwavelength(wlm), 780.2415);
    c.set(632.9914, 1);
    EXPECT_DOUBLE_EQ(WLM_getwavelength(wlm), 632.9914);
    // Once loaded, every call asks whether the software still runs.
    c.set(632.9914, 0);
    EXPECT_FALSE(WLM_load(v, wlm));
    EXPECT_FALSE(v.wlmOK);
    c.set(632.9914, 1);
    EXPECT_TRUE(WLM_load(v, wlm));
}

TEST(Wlm, NotUsedDoesNothing) {
    WlmLibrary wlm(kStandin);
    Wmv v;
    v.useWLM = false;
    // Starts true so that a stray write of false would show.
    v.wlmOK = true;
    EXPECT_FALSE(WLM_load(v, wlm));
    EXPECT_TRUE(v.wlmOK); // untouched
    EXPECT_FALSE(wlm.loaded());
    EXPECT_EQ(WLM_getwavelength(wlm), 0.0);
}

TEST(Wlm, AbsentOrNotRunningFails) {
    {
        WlmLibrary wlm(QStringLiteral("/nonexistent/libwlmData.so"));
        Wmv v;
        v.useWLM = true;
        EXPECT_FALSE(WLM_load(v, wlm));
        EXPECT_FALSE(v.wlmOK);
        EXPECT_EQ(WLM_getwavelength(wlm), 0.0);
        EXPECT_FALSE(wlm.error().isEmpty());
    }
    Controls c;
    ASSERT_TRUE(c.set);
    c.set(780.0, 0);
    // Software not running, also in the program's own folder (the same stand-in).
    WlmLibrary wlm(kStandin, QFileInfo(kStandin).absolutePath());
    Wmv v;
    v.useWLM = true;
    EXPECT_FALSE(WLM_load(v, wlm));
    EXPECT_EQ(wlm.error(), QStringLiteral("Failed to connect to wavemeter"));
    // A failed load is tried again at the next call.
    c.set(780.0, 1);
    // Reuses the same wlm object, so the earlier failure must not stick.
    EXPECT_TRUE(WLM_load(v, wlm));
    EXPECT_DOUBLE_EQ(WLM_getwavelength(wlm), 780.0);
}

} // namespace

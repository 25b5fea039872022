#include "config_fixture.h"
#include "core/config.h"
#include "core/wmv.h"

#include <QByteArray>

#include <cstdlib>
#include <sstream>

namespace {

// Points the user's configuration folder at a folder of the test's own and
// restores the environment afterwards.
class ConfigSearch : public TempWorkDir {
protected:
    void SetUp() override {
        TempWorkDir::SetUp();
        const char* old = std::getenv("XDG_CONFIG_HOME");
        had_ = old != nullptr;
        if (had_) old_ = old;
        ::setenv("XDG_CONFIG_HOME", (path() + "/userconf").c_str(), 1);
    }
    void TearDown() override {
        if (had_)
            ::setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        TempWorkDir::TearDown();
    }
    // Reads default.cfg the way start-up does and returns the port it set.
    int portRead(ConfigResult* result = nullptr) {
        Wmv wmv;
        std::ostringstream out;
        const ConfigResult r = ParseConfig(wmv, configSearchFolders(wmv), "default.cfg", out);
        if (result) *result = r;
        return wmv.port;
    }

private:
    bool had_ = false;
    std::string old_;
};

} // namespace

TEST_F(ConfigSearch, WorkingDirectoryThenUserFolderThenSourceTreeFolder) {
    write("configs/default.cfg", "[comms]\nport = 3\n");
    EXPECT_EQ(portRead(), 3);
    write("userconf/vekwave/default.cfg", "[comms]\nport = 2\n");
    EXPECT_EQ(portRead(), 2);
    write("default.cfg", "[comms]\nport = 1\n");
    ConfigResult r;
    EXPECT_EQ(portRead(&r), 1);
    EXPECT_EQ(r.path, "default.cfg");
}

TEST_F(ConfigSearch, NoFileAnywhereKeepsDefaultsWithTheWarning) {
    Wmv wmv;
    const int port = wmv.port;
    std::ostringstream out;
    const ConfigResult r = ParseConfig(wmv, configSearchFolders(wmv), "none.cfg", out);
    EXPECT_EQ(r.outcome, ConfigResult::Outcome::NotFound);
    EXPECT_EQ(wmv.port, port);
    EXPECT_EQ(out.str(), std::string(kConfigNotFoundWarning) + "\n");
}

// The source tree's folder last; nothing is ever read from the installed
// documentation (a package may not need it to work).
TEST(ConfigSearchFolders, EndWithTheSourceTreeFolderNeverTheDocumentation) {
    Wmv wmv;
    const auto folders = configSearchFolders(wmv);
    ASSERT_GE(folders.size(), 2u);
    EXPECT_EQ(folders.back(), "configs");
    for (const std::string& f : folders)
        EXPECT_EQ(f.find("share/doc"), std::string::npos) << f;
}

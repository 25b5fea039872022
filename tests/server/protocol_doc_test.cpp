// The documents follow the command table: docs/protocol.md has one section
// per command of the table and none other, and the manual's server section
// names the same commands.
#include "server/commandtable.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string readDoc(const char* relative) {
    std::ifstream in(std::string(VEK_SOURCE_DIR) + "/" + relative);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::set<std::string> tableNames() {
    std::set<std::string> names;
    for (const wmserver::CommandRow& row : wmserver::commandTable())
        names.insert(row.name);
    return names;
}

TEST(ProtocolDoc, ProtocolMdHasASectionForEveryCommandAndNoOther) {
    const std::string doc = readDoc("docs/protocol.md");
    ASSERT_FALSE(doc.empty()) << "docs/protocol.md not found";
    const std::regex heading(R"(^### `([a-z]+)`\s*$)");
    std::multiset<std::string> found;
    std::istringstream in(doc);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, heading)) found.insert(m[1]);
    }
    const std::set<std::string> unique(found.begin(), found.end());
    EXPECT_EQ(unique, tableNames());
    EXPECT_EQ(found.size(), unique.size()) << "a command has two sections";
    // The help reply's list, as the document shows it.
    EXPECT_NE(doc.find(wmserver::validCommandsLine()), std::string::npos);
}

TEST(ProtocolDoc, ManualsServerSectionNamesTheSameCommands) {
    const std::string doc = readDoc("docs/manual.md");
    const std::size_t from = doc.find("## 8. Measurement server");
    ASSERT_NE(from, std::string::npos);
    const std::size_t to = doc.find("\n## ", from + 1);
    const std::string section = doc.substr(from, to - from);
    // The first cell of each row of its table: `name[,args]`, ...
    const std::regex cellCommand(R"(`([a-z]+)[^`]*`)");
    std::set<std::string> found;
    std::istringstream in(section);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("| `", 0) != 0) continue;
        const std::string cell = line.substr(1, line.find('|', 1) - 1);
        for (std::sregex_iterator it(cell.begin(), cell.end(), cellCommand), end; it != end; ++it)
            found.insert((*it)[1]);
    }
    EXPECT_EQ(found, tableNames());
}

} // namespace

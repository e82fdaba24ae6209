/*
 * Checks how the text of a server list becomes host and port pairs, with one table of accepted
 * lists and one of refused ones.
 */
#include "platform/db/Db.Link.h"

#include <gtest/gtest.h>

namespace {

TEST(DbServerList, ParsesHostsAndPortsAndRefusesBadPorts) {
    struct Case {
        const char* list;
        int port;
        std::vector<TDbServer> servers;
    };
    // The port argument fills in only where an entry names none: with 4001 passed, "db2" gets
    // 4001, but "db3:0" gets 3306. An empty entry stands for 127.0.0.1.
    const Case cases[] = {
        {"", 0, {{"127.0.0.1", 3306}}},
        {"localhost", 3307, {{"127.0.0.1", 3307}}},
        {"db1", 0, {{"db1", 3306}}},
        {"db1:4000, db2 ,db3:0", 4001, {{"db1", 4000}, {"db2", 4001}, {"db3", 3306}}},
        {" db1 : 4000 ,", 0, {{"db1", 4000}, {"127.0.0.1", 3306}}},
        {"[::1]:4000,[fe80::1],::1", 5, {{"::1", 4000}, {"fe80::1", 5}, {"::1", 5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(ParseServerList(c.list, c.port), c.servers);
    }
    for (const char* bad : {"db1:", "db1:x", "db1:70000", "db1:-1", "[::1", "[::1]x", "a,b:3o6"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ParseServerList(bad, 0), EDatabaseError);
    }
    EXPECT_THROW(ParseServerList("db", 65536), EDatabaseError);
}

} // namespace

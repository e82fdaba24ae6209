/*
 * Checks StatusCarriesBody against a table of codes: 204, 304 and the 1xx codes tried expect no
 * body, while 205 expects one.
 */
#include "platform/http/Http.Status.h"

#include <gtest/gtest.h>

#include <utility>

TEST(HttpStatus, StatusesThatCarryABody) {
    const std::pair<int, bool> cases[] = {
        {100, false}, {101, false}, {199, false}, {200, true}, {201, true}, {204, false}, {205, true},
        {206, true},  {301, true},  {304, false}, {404, true}, {500, true}, {503, true},
    };
    for (const auto& [status, carries] : cases)
        EXPECT_EQ(StatusCarriesBody(status), carries) << status;
}

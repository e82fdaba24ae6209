/*
 * Drives a TMetrics object from the outside: requests are recorded or value sources registered,
 * then the exposition text is taken and single series are looked up in it by their full label
 * text. The request tests cover how methods and statuses map to labels, how the duration buckets
 * accumulate, and whether counts hold when several threads record during reads. Counters are
 * compared exactly, which works because a new TMetrics is made for each table case and each test.
 * Since a series is found by plain text search, the order of the labels is part of what is
 * expected.
 */
#include "server/Metrics.Registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// The value of one sample line of the exposition text, or -1 when it has none.
double Sample(const std::string& text, const std::string& series) {
    // The newline in front and the space behind make the whole series text match from the start of
    // a line, so a series whose name merely ends or begins like this one is not taken for it.
    const auto at = text.find("\n" + series + " ");
    // The 2 skips the newline and the space added around the series, which leaves the number at
    // the start; std::stod stops at the line's end.
    return at == std::string::npos ? -1 : std::stod(text.substr(at + series.size() + 2));
}

// Methods and statuses fall into a fixed set of label values, so that no client can make new series.
TEST(Metrics, RequestsAreCountedByMethodAndStatusClass) {
    // "BREW" and the lower-case "get" both become "other", so methods are matched by case. The
    // statuses 99 and 600 lie just outside the classes 1xx to 5xx and are counted as 5xx.
    struct Case {
        std::string method;
        int status;
        std::string series;
    } cases[] = {
        {"GET", 200, R"(bds_http_requests_total{method="GET",server="auth",status="2xx"})"},
        {"OPTIONS", 204, R"(bds_http_requests_total{method="OPTIONS",server="auth",status="2xx"})"},
        {"BREW", 404, R"(bds_http_requests_total{method="other",server="auth",status="4xx"})"},
        {"get", 301, R"(bds_http_requests_total{method="other",server="auth",status="3xx"})"},
        {"POST", 99, R"(bds_http_requests_total{method="POST",server="auth",status="5xx"})"},
        {"POST", 600, R"(bds_http_requests_total{method="POST",server="auth",status="5xx"})"},
        {"HEAD", 101, R"(bds_http_requests_total{method="HEAD",server="auth",status="1xx"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + std::to_string(c.status));
        TMetrics metrics;
        // The series must be present with 0 before the first request. A series that appeared only
        // once it was used would give -1 here.
        EXPECT_EQ(Sample(metrics.Exposition(), c.series), 0);
        metrics.RecordRequest(TMetricsServer::Auth, c.method, c.status, 0.002);
        const std::string text = metrics.Exposition();
        EXPECT_EQ(Sample(text, c.series), 1) << text;
        // Buckets are cumulative: 0.002 s is above the bound 0.001 and below 0.0025, so the first
        // stays 0 and the second becomes 1.
        EXPECT_EQ(Sample(text, R"(bds_http_request_duration_seconds_bucket{server="auth",le="0.001"})"), 0);
        EXPECT_EQ(Sample(text, R"(bds_http_request_duration_seconds_bucket{server="auth",le="0.0025"})"), 1);
        EXPECT_EQ(Sample(text, R"(bds_http_request_duration_seconds_count{server="api"})"), 0);
        EXPECT_EQ(Sample(text, R"(bds_http_too_many_requests_total{server="auth"})"), 0);
    }
    // A 429 counts in its class and on its own, for the alert on a burst of them.
    TMetrics metrics;
    metrics.RecordRequest(TMetricsServer::Auth, "POST", 429, 0.002);
    metrics.RecordRequest(TMetricsServer::Auth, "POST", 429, 0.002);
    const std::string text = metrics.Exposition();
    EXPECT_EQ(Sample(text, R"(bds_http_requests_total{method="POST",server="auth",status="4xx"})"), 2);
    EXPECT_EQ(Sample(text, R"(bds_http_too_many_requests_total{server="auth"})"), 2) << text;
    EXPECT_EQ(Sample(text, R"(bds_http_too_many_requests_total{server="api"})"), 0);
}

// Requests recorded on many threads while the metrics are being read are each counted once, and a
// time on a bucket's bound counts in that bucket.
TEST(Metrics, RequestsOfManyThreadsAreEachCountedOnce) {
    constexpr int THREADS = 8;
    constexpr int EACH = 2000;
    TMetrics metrics;
    std::atomic<bool> done{false};
    // Takes expositions without pause until done is set, so that recording and reading overlap.
    // The text is thrown away, as only the final one is checked.
    std::thread reader([&] {
        while (!done)
            metrics.Exposition();
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < THREADS; ++t)
        writers.emplace_back([&] {
            // Odd rounds record 0.001 s and even ones 20 s, so a thread adds 1000 of both.
            for (int i = 0; i < EACH; ++i)
                metrics.RecordRequest(TMetricsServer::App, "GET", 200, i % 2 ? 0.001 : 20.0);
        });
    for (auto& writer : writers)
        writer.join();
    // Set after the writers have ended, which keeps the reader running for the whole of the
    // recording. The reader must be joined before its std::thread is destroyed, or the program
    // terminates.
    done = true;
    reader.join();
    const std::string text = metrics.Exposition();
    constexpr double ALL = THREADS * EACH;
    EXPECT_EQ(Sample(text, R"(bds_http_requests_total{method="GET",server="app",status="2xx"})"), ALL)
        << text;
    EXPECT_EQ(Sample(text, R"(bds_http_request_duration_seconds_bucket{server="app",le="0.0005"})"), 0);
    // Of the 16000 requests, the 8000 at 0.001 s count in the bucket with that very bound. The
    // bucket for 10 still holds 8000, because 20 s is beyond it and shows up only in +Inf.
    EXPECT_EQ(Sample(text, R"(bds_http_request_duration_seconds_bucket{server="app",le="0.001"})"), ALL / 2);
    EXPECT_EQ(Sample(text, R"(bds_http_request_duration_seconds_bucket{server="app",le="10"})"), ALL / 2);
    EXPECT_EQ(Sample(text, R"(bds_http_request_duration_seconds_bucket{server="app",le="+Inf"})"), ALL);
    EXPECT_EQ(Sample(text, R"(bds_http_request_duration_seconds_count{server="app"})"), ALL);
    // The sum is 8000 * (20 + 0.001) = 160008. It gets a tolerance because 0.001 has no exact
    // binary form and rounding depends on the order in which the threads add.
    EXPECT_NEAR(Sample(text, R"(bds_http_request_duration_seconds_sum{server="app"})"), ALL / 2 * 20.001,
                1e-3);
}

TEST(Metrics, SourcesAreReadAtEveryExposition) {
    TMetrics metrics;
    double value = 3;
    // The lambda holds value by reference, so the later assignment of 5 reaches the next
    // exposition without a new registration.
    metrics.SetCounterSource("bds_test_total", "a test counter", [&] { return value; });
    metrics.SetGaugeSource("bds_test_gauge", "a test gauge", [] { return 7.0; });
    std::string text = metrics.Exposition();
    EXPECT_NE(text.find("# TYPE bds_test_total counter\nbds_test_total 3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("# TYPE bds_test_gauge gauge\nbds_test_gauge 7\n"), std::string::npos) << text;
    value = 5;
    EXPECT_NE(metrics.Exposition().find("bds_test_total 5\n"), std::string::npos);
}

} // namespace

#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The process's metrics in the Prometheus text exposition format: requests by server, method and
// status class, a latency histogram per server, and values read when the metrics are asked for
// (database connect failures, log lines dropped, open connections, worker threads), the build's
// version and time, and the process's CPU, memory, descriptors and start time. Recording is
// safe from any thread and takes no lock; a request is counted in its thread's slot and reaches
// the series at the next exposition.

// The servers whose requests are counted, in the order of their label values.
enum class TMetricsServer { Auth, Api, App };

// What happens to tokens, counted by the label "event" of bds_token_events_total.
enum class TTokenEvent { SignOut, RevokedRefusal, Refresh, ReuseDetected };

// What happens at the second step of a sign-in, counted by the label "event" of
// bds_second_factor_events_total: a sign-in it completed, a code refused, a recovery code used.
enum class TSecondFactorEvent { SignIn, Failure, RecoveryCodeUsed };

// What happens to sessions ([Security] Sessions), counted by the label "event" of
// bds_session_events_total by the instance that does it: ended by their user (EndSession,
// LogoutAll), by a Login past the per-user limit, by their lifetime (at a refresh, or by the purge),
// a refresh token reused within the grace window, a refresh family ended by a reuse after it.
enum class TSessionEvent { EndedByUser, EndedByLimit, Expired, GraceReuse, FamilyRevoked };

// The content type of the text format.
inline constexpr const char* METRICS_CONTENT_TYPE = "text/plain; version=0.0.4; charset=utf-8";

class TMetrics {
public:
    TMetrics();
    ~TMetrics();
    TMetrics(const TMetrics&) = delete;
    TMetrics& operator=(const TMetrics&) = delete;

    // One answered request: its method (GET, HEAD, POST, PUT, DELETE, PATCH, OPTIONS, any other as
    // "other"), its status (counted by class, 1xx to 5xx, and a 429 also in
    // bds_http_too_many_requests_total) and the seconds it took.
    void RecordRequest(TMetricsServer server, std::string_view method, int status, double seconds);

    // One token event: a sign-out, a revoked token refused, a refresh, a refresh token used twice.
    void CountTokenEvent(TTokenEvent event);
    void CountSecondFactorEvent(TSecondFactorEvent event);
    void CountSessionEvent(TSessionEvent event, double count = 1);

    // A value read at every exposition, shown as a counter (a total that only grows) or a gauge. A
    // name given again replaces the earlier source.
    void SetCounterSource(const std::string& name, const std::string& help, std::function<double()> read);
    void SetGaugeSource(const std::string& name, const std::string& help, std::function<double()> read);
    // A counter of several series read at every exposition: each sample's labels and value.
    struct TSample {
        std::vector<std::pair<std::string, std::string>> Labels;
        double Value = 0;
    };
    void SetLabeledCounterSource(const std::string& name, const std::string& help,
                                 std::function<std::vector<TSample>()> read);

    // bds_build_info: one series whose labels are the version and the build time (value 1); a new
    // call replaces the labels. Empty labels until the program sets them.
    void SetBuildInfo(const std::string& version, const std::string& buildTime);

    // Every metric in the text format, the process collector's families (Metrics.Process) included.
    std::string Exposition() const;

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

// The process-wide metrics, the same instance on every call.
TMetrics& Metrics();

// The label value of a server: "auth", "api", "app".
const char* MetricsServerName(TMetricsServer server);

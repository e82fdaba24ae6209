/*
 * Keeps the process's counters, histograms and outside value sources, and turns them into one text
 * on request. Request figures take a two-stage path: RecordRequest adds to atomic slots picked by
 * thread, and Exposition first calls Fold, which empties the slots into the registry's series.
 * Token, second factor and session events skip the slots and go straight to registry counters.
 * Values owned by other code come in through callbacks stored by name and called during an
 * exposition. The enums of the header serve as plain array indexes throughout, so the label arrays
 * and the enums must change together.
 */
#include "server/Metrics.Registry.h"

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>

#include "server/Metrics.Process.h"

namespace {

// Indexed by TMetricsServer, so the order must match the enum: Api is 1 and gives "api". The casts
// are not range checked, so a new enumerator needs a new entry here.
constexpr std::array<const char*, 3> SERVERS = {"auth", "api", "app"};
// "other" must stay last: MethodIndex leaves it out of its search and returns its index when
// nothing matches.
constexpr std::array<const char*, 8> METHODS = {"GET",    "HEAD",  "POST",    "PUT",
                                                "DELETE", "PATCH", "OPTIONS", "other"};
// In the order of TTokenEvent, whose value picks the counter; a swapped pair would count events
// under the wrong label.
constexpr std::array<const char*, 4> TOKEN_EVENTS = {"sign_out", "revoked_refusal", "refresh",
                                                     "reuse_detected"};
// In the order of TSecondFactorEvent.
constexpr std::array<const char*, 3> SECOND_FACTOR_EVENTS = {"sign_in", "failure", "recovery_code_used"};
// In the order of TSessionEvent.
constexpr std::array<const char*, 5> SESSION_EVENTS = {"ended_by_user", "ended_by_limit", "expired",
                                                       "grace_reuse", "family_revoked"};
constexpr std::array<const char*, 5> STATUS_CLASSES = {"1xx", "2xx", "3xx", "4xx", "5xx"};

// Seconds, from a file served from the page cache to a login that waits on a slow database.
constexpr std::array<double, 14> LATENCY_BOUNDS = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                   0.1,    0.25,  0.5,    1,     2.5,  5,     10};
// The TMetrics constructor reads this vector, so the first call of Metrics() must come after this
// file's static objects are initialised.
const prometheus::Histogram::BucketBoundaries LATENCY_BUCKETS(LATENCY_BOUNDS.begin(), LATENCY_BOUNDS.end());

// Requests and their times are counted where they are recorded, in one of these slots per thread
// (threads beyond their number share), and added to the registry's series when the metrics are
// read: recording a request changes no memory that the other I/O threads write, and takes no lock.
constexpr size_t RECORD_SLOTS = 64;
// The alignment starts each slot on a 64-byte boundary and pads its size to a multiple of 64, so
// neighbouring slots do not share a 64-byte cache line and threads on different slots do not slow
// each other down.
struct alignas(64) TRecordSlot {
    std::array<std::array<std::array<std::atomic<uint64_t>, STATUS_CLASSES.size()>, METHODS.size()>,
               SERVERS.size()>
        Requests{};
    // Per server: the count of each bucket as the histogram keeps them (the last one past the
    // highest bound), and the sum of the seconds.
    std::array<std::array<std::atomic<uint64_t>, LATENCY_BOUNDS.size() + 1>, SERVERS.size()> Buckets{};
    std::array<std::atomic<double>, SERVERS.size()> Seconds{};
    std::array<std::atomic<uint64_t>, SERVERS.size()> TooMany{}; // answers 429
};

// Hands out slot numbers in the order in which threads first record, and keeps the number for the
// thread's life. The 65th thread gets 64 % 64 = 0 and shares slot 0 with the first; the counts
// stay right because the slot's fields are atomic.
size_t ThreadSlot() {
    static std::atomic<size_t> next{0};
    thread_local const size_t slot = next.fetch_add(1, std::memory_order_relaxed) % RECORD_SLOTS;
    return slot;
}

// The comparison is exact, so "get" in small letters counts as "other". Unknown methods share one
// series, which keeps clients from creating new label values.
size_t MethodIndex(std::string_view method) {
    for (size_t i = 0; i + 1 < METHODS.size(); ++i)
        if (method == METHODS[i]) return i;
    return METHODS.size() - 1;
}

// Maps a status to its place in STATUS_CLASSES: 429 gives 429 / 100 - 1 = 3, "4xx". A status of
// 600 or more is capped at 4, "5xx", so the index stays inside the array.
size_t StatusIndex(int status) {
    if (status < 100) return 4; // not a status a client can read: counted as the server's failure
    return std::min<size_t>(status / 100 - 1, STATUS_CLASSES.size() - 1);
}

// Builds a family with a single series without labels. Types other than Counter are written as a
// gauge, so a histogram cannot be made this way.
prometheus::MetricFamily OneValue(const std::string& name, const std::string& help,
                                  prometheus::MetricType type, double value) {
    prometheus::MetricFamily family{name, help, type, {prometheus::ClientMetric{}}};
    if (type == prometheus::MetricType::Counter)
        family.metric.front().counter.value = value;
    else
        family.metric.front().gauge.value = value;
    return family;
}

// One registered callback. Read and ReadMany are alternatives: when ReadMany is set, Collect uses
// it and ignores Read and Type.
struct TSource {
    std::string Help;
    prometheus::MetricType Type;
    std::function<double()> Read;
    std::function<std::vector<TMetrics::TSample>()> ReadMany; // a labeled counter instead
};

// Turns the samples into one series each, in the order given. Nothing merges duplicates, so the
// callback must return distinct label sets; an empty list gives a family without series.
prometheus::MetricFamily LabeledCounter(const std::string& name, const std::string& help,
                                        const std::vector<TMetrics::TSample>& samples) {
    prometheus::MetricFamily family{name, help, prometheus::MetricType::Counter, {}};
    for (const auto& sample : samples) {
        prometheus::ClientMetric metric;
        for (const auto& [label, value] : sample.Labels)
            metric.label.push_back({label, value});
        metric.counter.value = sample.Value;
        family.metric.push_back(std::move(metric));
    }
    return family;
}

// The values read at each exposition.
class TSourceCollectable : public prometheus::Collectable {
public:
    // Calls the sources while holding Lock, which is not recursive: a callback that registers a
    // source on the same TMetrics would deadlock, and a slow one holds up registrations. An
    // exception from a callback ends the whole exposition. The map yields the families sorted by
    // name, and a source with neither function shows 0.
    std::vector<prometheus::MetricFamily> Collect() const override {
        std::lock_guard guard(Lock);
        std::vector<prometheus::MetricFamily> families;
        for (const auto& [name, source] : Sources)
            families.push_back(
                source.ReadMany ? LabeledCounter(name, source.Help, source.ReadMany())
                                : OneValue(name, source.Help, source.Type, source.Read ? source.Read() : 0));
        return families;
    }

    // Guards Sources; public because the Set...Source methods of TMetrics lock it themselves
    // before they write to the map.
    mutable std::mutex Lock;
    std::map<std::string, TSource> Sources;
};

// The process collector's families, read from the system at each exposition.
std::vector<prometheus::MetricFamily> ProcessFamilies() {
    using prometheus::MetricType;
    const TProcessFigures figures = ReadProcessFigures();
    std::vector<prometheus::MetricFamily> families{
        OneValue("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
                 MetricType::Counter, figures.CpuSeconds),
        OneValue("process_resident_memory_bytes", "Resident memory size in bytes.", MetricType::Gauge,
                 figures.ResidentBytes),
        OneValue("process_virtual_memory_bytes", "Virtual memory size in bytes.", MetricType::Gauge,
                 figures.VirtualBytes),
        OneValue("process_open_fds", "Number of open file descriptors.", MetricType::Gauge, figures.OpenFds),
        OneValue("process_start_time_seconds", "Start time of the process since unix epoch in seconds.",
                 MetricType::Gauge, figures.StartTimeSeconds),
    };
    // Left out when the limit is unknown or unlimited, since a 0 would read as a real limit.
    if (figures.MaxFds)
        families.push_back(OneValue("process_max_fds", "Maximum number of open file descriptors.",
                                    MetricType::Gauge, *figures.MaxFds));
    return families;
}

} // namespace

// The raw pointers below refer to objects owned by Registry, so they stay valid as long as it
// lives and must not be deleted here.
struct TMetrics::Impl {
    std::shared_ptr<prometheus::Registry> Registry = std::make_shared<prometheus::Registry>();
    std::shared_ptr<TSourceCollectable> Sources = std::make_shared<TSourceCollectable>();
    // Every time series made up front, so that recording never looks up labels.
    std::array<std::array<std::array<prometheus::Counter*, STATUS_CLASSES.size()>, METHODS.size()>,
               SERVERS.size()>
        Requests{};
    std::array<prometheus::Histogram*, SERVERS.size()> Latency{};
    std::array<prometheus::Counter*, SERVERS.size()> TooMany{};
    std::array<prometheus::Counter*, TOKEN_EVENTS.size()> TokenEvents{};
    std::array<prometheus::Counter*, SECOND_FACTOR_EVENTS.size()> SecondFactorEvents{};
    std::array<prometheus::Counter*, SESSION_EVENTS.size()> SessionEvents{};
    prometheus::Family<prometheus::Gauge>* BuildInfo = nullptr;
    // The series now shown, kept so that the next SetBuildInfo can remove it; null until the
    // constructor's own call.
    prometheus::Gauge* BuildInfoValue = nullptr;
    std::mutex BuildInfoLock;
    std::unique_ptr<TRecordSlot[]> Slots = std::make_unique<TRecordSlot[]>(RECORD_SLOTS);
    std::mutex FoldLock;

    // Moves what the slots counted into the registry's series.
    void Fold() {
        // With two expositions at once, the second waits here until the first has added what it
        // took from the slots. Without the lock it could collect series that still miss those
        // counts.
        std::lock_guard guard(FoldLock);
        for (size_t s = 0; s < SERVERS.size(); ++s) {
            std::vector<double> buckets(LATENCY_BOUNDS.size() + 1, 0.0);
            double seconds = 0;
            bool observed = false;
            for (size_t i = 0; i < RECORD_SLOTS; ++i) {
                TRecordSlot& slot = Slots[i];
                // exchange reads and clears a counter in one step, so an increment from a request
                // thread lands either in this fold or in the next. A separate load and store could
                // wipe it out.
                for (size_t m = 0; m < METHODS.size(); ++m)
                    for (size_t c = 0; c < STATUS_CLASSES.size(); ++c)
                        if (const uint64_t count =
                                slot.Requests[s][m][c].exchange(0, std::memory_order_relaxed))
                            Requests[s][m][c]->Increment(static_cast<double>(count));
                for (size_t b = 0; b < buckets.size(); ++b)
                    if (const uint64_t count = slot.Buckets[s][b].exchange(0, std::memory_order_relaxed)) {
                        // Counts per bucket, not running totals; the histogram adds them up itself
                        // when it is collected.
                        buckets[b] += static_cast<double>(count);
                        observed = true;
                    }
                seconds += slot.Seconds[s].exchange(0, std::memory_order_relaxed);
                if (const uint64_t count = slot.TooMany[s].exchange(0, std::memory_order_relaxed))
                    TooMany[s]->Increment(static_cast<double>(count));
            }
            // The vector must have one entry more than the bounds, 15 for 14 bounds, to match the
            // histogram's own buckets.
            if (observed) Latency[s]->ObserveMultiple(buckets, seconds);
        }
    }
};

// Creates the series once, and the recording methods then use the stored pointers. This makes 3 x
// 8 x 5 = 120 request series, which appear with 0 before the first request, so a rate can be
// computed from the start.
TMetrics::TMetrics() : FImpl(std::make_unique<Impl>()) {
    auto& requests = prometheus::BuildCounter()
                         .Name("bds_http_requests_total")
                         .Help("HTTP requests answered, by server, method and status class")
                         .Register(*FImpl->Registry);
    auto& latency = prometheus::BuildHistogram()
                        .Name("bds_http_request_duration_seconds")
                        .Help("Time from a request reaching its server to its answer, by server")
                        .Register(*FImpl->Registry);
    // Apart from their class, since a burst of them (logins refused by the throttle) is what an
    // operator is paged for.
    auto& tooMany = prometheus::BuildCounter()
                        .Name("bds_http_too_many_requests_total")
                        .Help("HTTP requests answered 429 Too Many Requests, by server")
                        .Register(*FImpl->Registry);
    for (size_t s = 0; s < SERVERS.size(); ++s) {
        FImpl->TooMany[s] = &tooMany.Add({{"server", SERVERS[s]}});
        for (size_t m = 0; m < METHODS.size(); ++m)
            for (size_t c = 0; c < STATUS_CLASSES.size(); ++c)
                FImpl->Requests[s][m][c] = &requests.Add(
                    {{"server", SERVERS[s]}, {"method", METHODS[m]}, {"status", STATUS_CLASSES[c]}});
        FImpl->Latency[s] = &latency.Add({{"server", SERVERS[s]}}, LATENCY_BUCKETS);
    }
    auto& tokens =
        prometheus::BuildCounter()
            .Name("bds_token_events_total")
            .Help("Token sign-outs, revoked tokens refused, refreshes and refresh tokens used twice")
            .Register(*FImpl->Registry);
    // The index e is also the enumerator's value, which is how CountTokenEvent finds its counter;
    // the two loops below rely on the same rule.
    for (size_t e = 0; e < TOKEN_EVENTS.size(); ++e)
        FImpl->TokenEvents[e] = &tokens.Add({{"event", TOKEN_EVENTS[e]}});
    auto& secondFactor =
        prometheus::BuildCounter()
            .Name("bds_second_factor_events_total")
            .Help("Sign-ins completed with a second factor, codes refused, recovery codes used")
            .Register(*FImpl->Registry);
    for (size_t e = 0; e < SECOND_FACTOR_EVENTS.size(); ++e)
        FImpl->SecondFactorEvents[e] = &secondFactor.Add({{"event", SECOND_FACTOR_EVENTS[e]}});
    auto& sessions =
        prometheus::BuildCounter()
            .Name("bds_session_events_total")
            .Help("Sessions ended by their user, by the per-user limit, by their lifetime, "
                  "refresh tokens reused within the grace window, refresh families ended by a reuse")
            .Register(*FImpl->Registry);
    for (size_t e = 0; e < SESSION_EVENTS.size(); ++e)
        FImpl->SessionEvents[e] = &sessions.Add({{"event", SESSION_EVENTS[e]}});
    FImpl->BuildInfo = &prometheus::BuildGauge()
                            .Name("bds_build_info")
                            .Help("The program's version and build time in its labels; the value is always 1")
                            .Register(*FImpl->Registry);
    // Gives the family a series from the start, before the program knows or sets its version.
    SetBuildInfo("", "");
}

// The old series must go before the new one is added. Add returns the existing gauge for labels it
// already has, so with unchanged labels the reverse order would remove the gauge just returned and
// leave a dangling pointer.
void TMetrics::SetBuildInfo(const std::string& version, const std::string& buildTime) {
    std::lock_guard guard(FImpl->BuildInfoLock);
    if (FImpl->BuildInfoValue) FImpl->BuildInfo->Remove(FImpl->BuildInfoValue);
    FImpl->BuildInfoValue = &FImpl->BuildInfo->Add({{"version", version}, {"build_time", buildTime}});
    FImpl->BuildInfoValue->Set(1);
}

// Defined here because the unique_ptr needs the complete Impl to delete it, and the header only
// declares it.
TMetrics::~TMetrics() = default;

void TMetrics::RecordRequest(TMetricsServer server, std::string_view method, int status, double seconds) {
    const auto s = static_cast<size_t>(server);
    TRecordSlot& slot = FImpl->Slots[ThreadSlot()];
    // Relaxed order is enough: the counters are independent sums, and no other data is published
    // through them.
    slot.Requests[s][MethodIndex(method)][StatusIndex(status)].fetch_add(1, std::memory_order_relaxed);
    // The histogram's bucket: the first bound at or above the value.
    const auto bucket = static_cast<size_t>(
        std::lower_bound(LATENCY_BOUNDS.begin(), LATENCY_BOUNDS.end(), seconds) - LATENCY_BOUNDS.begin());
    // 0.003 seconds falls in bucket 3 (bound 0.005), exactly 0.0025 in bucket 2, and 12 seconds in
    // bucket 14, past the highest bound.
    slot.Buckets[s][bucket].fetch_add(1, std::memory_order_relaxed);
    slot.Seconds[s].fetch_add(seconds, std::memory_order_relaxed);
    // Counted in addition to the "4xx" series above, so the two must not be summed.
    if (status == 429) slot.TooMany[s].fetch_add(1, std::memory_order_relaxed);
}

// Increments the registry's counter directly, so the event needs no Fold to become visible.
void TMetrics::CountTokenEvent(TTokenEvent event) {
    FImpl->TokenEvents[static_cast<size_t>(event)]->Increment();
}

void TMetrics::CountSecondFactorEvent(TSecondFactorEvent event) {
    FImpl->SecondFactorEvents[static_cast<size_t>(event)]->Increment();
}

// A count above 1 records several sessions in one call.
void TMetrics::CountSessionEvent(TSessionEvent event, double count) {
    FImpl->SessionEvents[static_cast<size_t>(event)]->Increment(count);
}

// The callback is kept and runs later on the thread that asks for the exposition, so whatever it
// captures must outlive its registration. The three setters share one map: a name used by another
// setter is replaced, type included.
void TMetrics::SetCounterSource(const std::string& name, const std::string& help,
                                std::function<double()> read) {
    std::lock_guard guard(FImpl->Sources->Lock);
    FImpl->Sources->Sources[name] = {help, prometheus::MetricType::Counter, std::move(read)};
}

void TMetrics::SetGaugeSource(const std::string& name, const std::string& help,
                              std::function<double()> read) {
    std::lock_guard guard(FImpl->Sources->Lock);
    FImpl->Sources->Sources[name] = {help, prometheus::MetricType::Gauge, std::move(read)};
}

void TMetrics::SetLabeledCounterSource(const std::string& name, const std::string& help,
                                       std::function<std::vector<TSample>()> read) {
    std::lock_guard guard(FImpl->Sources->Lock);
    // The nullptr fills Read, so that the callback lands in ReadMany and Collect takes the labeled
    // path.
    FImpl->Sources->Sources[name] = {help, prometheus::MetricType::Counter, nullptr, std::move(read)};
}

// Fold must come before Collect, or the text would lack the requests recorded since the last
// exposition. The three lists are joined without a check for equal names, so a source must not
// reuse a name of the registry or of the process families.
std::string TMetrics::Exposition() const {
    FImpl->Fold();
    auto families = FImpl->Registry->Collect();
    for (auto& family : FImpl->Sources->Collect())
        families.push_back(std::move(family));
    for (auto& family : ProcessFamilies())
        families.push_back(std::move(family));
    return prometheus::TextSerializer().Serialize(families);
}

TMetrics& Metrics() {
    // Built on the first call; the language makes this initialisation safe when several threads
    // arrive together.
    static TMetrics metrics;
    return metrics;
}

const char* MetricsServerName(TMetricsServer server) {
    return SERVERS[static_cast<size_t>(server)];
}

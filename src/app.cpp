// The composition root: the program's start-up in its documented order and
// its exit, wiring the process plumbing, the transport, the response layers
// and the site's start-up work (see app.hpp).
#include "app.hpp"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>

#include "assets/asset_handler.hpp"
#include "compression/encoder_budget.hpp"
#include "core/blocking_pool.hpp"
#include "core/config.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/shutdown.hpp"
#include "core/socket_activation.hpp"
#include "core/version.hpp"
#include "http/head_budget.hpp"
#include "http/server.hpp"
#include "layers.hpp"
#include "metrics/exposition.hpp"
#include "metrics/listener.hpp"
#include "site/documents.hpp"

namespace {

using namespace velmora;

// Set as the process exits. The pool's destructor waits for its tasks, so
// without it an exit soon after start-up would wait for every form to be
// made, not for one at most.
std::atomic<bool> process_exiting{false};

// The documents and text assets never change, so each coding of them is made
// once, and made now, in the background, rather than at first demand: until a
// form is ready its answers are compressed as they stream, each holding an
// encoder, and on a cold instance under load those could spend the encoder
// budget and go out uncompressed. One pool thread does it all, so start-up
// and the workers are not held up.
void prepare_compressed_forms() {
    BlockingPool& pool = blocking_pool();
    // Registered after the pool was built, so run before it is destroyed.
    std::atexit([] { process_exiting.store(true, std::memory_order_relaxed); });
    pool.post([] {
        const auto start = std::chrono::steady_clock::now();
        make_compressed_forms_of_documents(process_exiting);
        make_compressed_forms_of_assets(process_exiting);
        if (process_exiting.load(std::memory_order_relaxed)) return;
        const auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
        log::event(log::Level::debug, "compression", "the compressed forms of the constant bodies are ready",
                   {{"ms", fmt::format("{:.1f}", took.count())}});
    });
}

// Start-up failures go to standard error, not through the log sink, and end
// the process before anything is served.
// A scrape: the counters of every thread, and the budgets as they stand.
std::string scrape() {
    using compression::EncoderBudget;
    using http::AnswerBudget;
    using http::HeadBudget;
    const metrics::BudgetReading budgets[] = {
        {"encoders", EncoderBudget::used(), EncoderBudget::LIMIT, EncoderBudget::refusals()},
        {"heads", HeadBudget::used(), HeadBudget::LIMIT, HeadBudget::refusals()},
        {"answers", AnswerBudget::used(), AnswerBudget::LIMIT, AnswerBudget::refusals()},
    };
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return metrics::scrape_page(metrics::gather(), budgets, now);
}

int fatal(std::string_view message, std::string_view detail) {
    fmt::print(stderr, "{}: {}\n", message, detail);
    std::fflush(stderr);
    return 1;
}

void start_logging() {
    auto no_color = config::env_var("NO_COLOR");
    const bool color = !(no_color && !no_color->empty());
    log::Filter filter = log::Filter::default_filter();
    if (auto text = config::env_var(log::FILTER_VARIABLE)) {
        if (text->empty()) filter = *log::Filter::parse("");  // present but empty: log nothing
        else if (auto parsed = log::Filter::parse(*text)) filter = std::move(*parsed);
        // A malformed value is dropped silently and the default applies.
    }
    log::init(color, std::move(filter));
}

// The connection time limits, each from its own variable; zero turns one
// off. Names the first variable whose value is not a number of seconds.
struct TimeoutVariable {
    const char* name;
    std::chrono::steady_clock::duration http::Timeouts::*limit;
};
constexpr TimeoutVariable TIMEOUT_VARIABLES[] = {
    {"VELMORA_HEAD_TIMEOUT", &http::Timeouts::head},
    {"VELMORA_IDLE_TIMEOUT", &http::Timeouts::idle},
    {"VELMORA_H2_IDLE_TIMEOUT", &http::Timeouts::h2_idle},
    {"VELMORA_SEND_TIMEOUT", &http::Timeouts::send},
};

http::Timeouts read_timeouts(const char*& bad) {
    http::Timeouts timeouts;
    for (const TimeoutVariable& v : TIMEOUT_VARIABLES) {
        auto text = config::env_var(v.name);
        if (!text) continue;
        auto seconds = config::parse_seconds(*text);
        if (!seconds) {
            bad = v.name;
            break;
        }
        timeouts.*v.limit = *seconds;
    }
    return timeouts;
}

net::awaitable<int> start_up(Runtime& runtime, const std::function<http::Service()>& build_routes,
                             const socket_activation::Inherited& inherited) {
    start_logging();
    http::Service service = apply_response_layers(build_routes());
    prepare_compressed_forms();

    // A socket handed over by the service manager stands in for VELMORA_ADDR,
    // which is then not read at all: the socket unit holds the address.
    if (!inherited.error.empty()) co_return fatal("socket activation", inherited.error);
    std::optional<net::ip::tcp::endpoint> endpoint;
    if (inherited.fd < 0) {
        std::string addr_text = config::env_var("VELMORA_ADDR").value_or(std::string(config::DEFAULT_LISTEN_ADDR));
        endpoint = config::parse_listen_address(addr_text);
        if (!endpoint) co_return fatal("VELMORA_ADDR must be a valid SocketAddr", "invalid socket address syntax");
    }

    const char* bad_timeout = nullptr;
    const http::Timeouts timeouts = read_timeouts(bad_timeout);
    if (bad_timeout) co_return fatal(bad_timeout, "must be a number of seconds (0 turns the limit off)");

    // The metrics port is opt-in: unset, the process listens on the site's
    // port alone. A socket handed over for it stands in for the variable.
    std::optional<net::ip::tcp::endpoint> metrics_endpoint;
    if (auto text = inherited.metrics_fd < 0 ? config::env_var("VELMORA_METRICS_ADDR") : std::nullopt) {
        metrics_endpoint = config::parse_listen_address(*text);
        if (!metrics_endpoint)
            co_return fatal("VELMORA_METRICS_ADDR must be a valid SocketAddr", "invalid socket address syntax");
    }

    http::Server server(runtime, std::move(service), timeouts);
    if (endpoint) {
        if (auto ec = server.bind(*endpoint)) co_return fatal("bind", ec.message());
    } else {
        if (auto ec = server.adopt(inherited.fd)) co_return fatal("bind", ec.message());
        // The address the socket unit chose, as the system reports it.
        endpoint = server.local_endpoint();
    }
    metrics::Listener metrics_listener;
    if (metrics_endpoint || inherited.metrics_fd >= 0) {
        // The site's limits for its peers hold here too; one turned off
        // still gets its default: this port serves only whoever scrapes.
        using std::chrono::duration_cast;
        using std::chrono::milliseconds;
        metrics::ListenerLimits limits;
        if (timeouts.head != http::Clock::duration::zero()) limits.head = duration_cast<milliseconds>(timeouts.head);
        if (timeouts.send != http::Clock::duration::zero()) limits.send = duration_cast<milliseconds>(timeouts.send);
        const auto ec = metrics_endpoint ? metrics_listener.start(*metrics_endpoint, scrape, limits)
                                         : metrics_listener.adopt(inherited.metrics_fd, scrape, limits);
        if (ec) co_return fatal("bind metrics", ec.message());
        log::event(log::Level::debug, "metrics",
                   fmt::format("metrics on http://{}/metrics",
                               config::format_listen_address(metrics_listener.local_endpoint())));
    }

    log::event(log::Level::info, log::SERVER_TARGET,
               fmt::format("{} v{} listening on http://{}", PROGRAM_NAME, SERVER_VERSION,
                           config::format_listen_address(*endpoint)));

    co_await server.serve(wait_for_shutdown_signal);
    co_return 0;
}

}  // namespace

int velmora::run_program(const std::function<http::Service()>& build_routes) {
    std::signal(SIGPIPE, SIG_IGN);
    metrics::note_process_start();
    // Taken first, while this is the only thread: it unsets variables.
    const socket_activation::Inherited inherited = socket_activation::take_inherited_listener();
    // Each connection is a descriptor; the soft limit (often 1024) is not
    // meant for servers. Up to the hard limit is ours to take.
    if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    std::unique_ptr<Runtime> runtime;
    try {
        runtime = std::make_unique<Runtime>(Runtime::available_processors());
    } catch (const std::exception& e) {
        return fatal("Failed building the Runtime", e.what());
    }

    int status = 1;
    auto serving = start_up(*runtime, build_routes, inherited);
    net::co_spawn(runtime->main_context(), std::move(serving), [&](std::exception_ptr error, int result) {
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                status = fatal("serve", e.what());
            } catch (...) {
                status = fatal("serve", "unknown error");
            }
            return;
        }
        status = result;
    });
    runtime->run();
    // The drain is over; a late SIGINT must not turn a clean exit into a kill.
    std::signal(SIGINT, SIG_IGN);
    runtime.reset();
    return status;
}

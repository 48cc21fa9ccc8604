/*
 * Watches USB devices come and go and turns each change into a notice on a queue. start launches a
 * thread that registers for arrivals and removals, then waits until that thread reports its run
 * loop or a failure. From then on the thread runs the loop in slices, on_match sends the notices,
 * and one consumer takes the queue with take_receiver. Destroying the source stops and joins the
 * thread, which closes the queue on its way out.
 */
#include "kalvera_macos/events.hpp"

#include <future>
#include <stop_token>
#include <system_error>

#include "kalvera_i18n/language.hpp"
#include "kalvera_macos/iokit.hpp"
#include "kalvera_platform/os.hpp"

namespace kalvera_macos::events {
namespace {

using kalvera_platform::events::RawDeviceEvent;
using kalvera_platform::events::RawDeviceEventKind;
using RunLoop = std::shared_ptr<registry::NotificationPort>;
using Ready = std::promise<std::expected<RunLoop, error::MacError>>;

constexpr std::string_view kStart = "MacNotificationSource::start";

// The thread body: registers both notifications, reports the run loop, then runs
// it in slices until a stop is requested.
void run(const std::shared_ptr<registry::Registry>& registry, const std::shared_ptr<NoticeQueue>& sender, Ready ready,
         const std::stop_token& stop) {
    auto raw_port = registry->create_notification_port();
    if (!raw_port) {
        sender->close();
        ready.set_value(std::unexpected(error::MacError::io_kit("IONotificationPortCreate", -1)));
        return;
    }
    // The port is shared because start passes its run loop to the source, whose destructor calls
    // stop on it from another thread. It sits in an optional so that it can be released at a
    // chosen point, before the queue is closed.
    std::optional<iokit::NotificationPort> port(std::in_place, *registry, RunLoop(std::move(raw_port)));

    const MatchContext arrival{sender, RawDeviceEventKind::Arrival};
    const MatchContext removal{sender, RawDeviceEventKind::Removal};
    auto first = port->add_matching("IOServiceFirstMatch", "IOUSBHostDevice",
                                    [arrival](registry::Iterator& it) { on_match(arrival, it); });
    // Starts as an empty success, so that if the first registration fails, the check below reports
    // that failure and not one from a removal registration that was never tried.
    std::expected<std::vector<iokit::IoObject>, error::MacError> terminate = std::vector<iokit::IoObject>();
    if (first) {
        first->clear();  // present already: no notices
        terminate = port->add_matching("IOServiceTerminate", "IOUSBHostDevice",
                                       [removal](registry::Iterator& it) { on_match(removal, it); });
        if (terminate) terminate->clear();
    }
    if (!first || !terminate) {
        const auto failure = !first ? first.error() : terminate.error();
        // The same order as at the normal end: registrations go first, then the queue closes, and
        // start is answered last. Once start sees the failure, nothing is left that could send.
        port.reset();
        sender->close();
        ready.set_value(std::unexpected(failure));
        return;
    }

    const RunLoop run_loop = port->run_loop();
    if (!run_loop->has_run_loop_source()) {
        // Ends without a word; start reports that the thread ended before registering.
        port.reset();
        sender->close();
        return;
    }
    // Answered only after both registrations stand, so when start returns successfully, arrivals
    // and removals are already being watched.
    ready.set_value(run_loop);

    while (!stop.stop_requested()) run_loop->run_slice(kRunSlice);

    port.reset();  // releases the notification iterators, then the port
    sender->close();
}

}  // namespace

void on_match(const MatchContext& context, registry::Iterator& iterator) {
    // The iterator is emptied completely before any device is examined. IOKit re-arms a
    // notification only once its iterator has run dry, so stopping halfway would silence later
    // changes.
    std::vector<iokit::IoObject> services;
    while (auto e = iterator.next()) services.emplace_back(std::move(e));
    for (auto& service : services) {
        // Becomes true or stays empty, never false. Class 9 is the USB hub class; a device with
        // class 0, or without the property, leaves the question open for the consumer.
        std::optional<bool> is_hub;
        const auto props = service.properties({"bDeviceClass"});
        if (auto it = props.find("bDeviceClass"); it != props.end()) {
            const auto* v = it->second.as_int();
            if (v && *v == 9) is_hub = true;
        }
        RawDeviceEvent notice;
        notice.timestamp_ms = kalvera_platform::events::notice_time_ms(std::chrono::system_clock::now());
        // Falls back from the registry path to the entry name and then to an empty string, so a
        // notice is sent even when the service can no longer name itself.
        notice.path = service.registry_path().value_or(service.entry_name().value_or(std::string()));
        notice.kind = context.kind;
        notice.is_hub = is_hub;
        (void)context.sender->send(std::move(notice));
        service.reset();
    }
}

std::expected<std::unique_ptr<MacNotificationSource>, error::MacError> MacNotificationSource::start(
    std::shared_ptr<registry::Registry> registry) {
    auto queue = std::make_shared<NoticeQueue>();
    Ready ready;
    // The future has to be fetched before the promise moves into the thread's lambda.
    auto answer = ready.get_future();
    std::jthread thread;
    try {
        thread = std::jthread(
            [registry = std::move(registry), queue, ready = std::move(ready)](const std::stop_token& stop) mutable {
                kalvera_platform::os::name_current_thread("kalvera-iokit-notify");
                try {
                    run(registry, queue, std::move(ready), stop);
                } catch (...) {
                    // A crashed notification thread ends quietly; the promise breaks
                    // if it had not answered yet.
                }
            });
    } catch (const std::system_error& e) {
        return std::unexpected(error::MacError::invalid_argument(
            kStart, std::string(kalvera_i18n::pick("Benachrichtigungs-Thread nicht startbar: ",
                                                   "Notification thread could not be started: ")) +
                        e.what()));
    }

    std::expected<RunLoop, error::MacError> result = std::unexpected(error::MacError::invalid_argument(kStart, ""));
    try {
        // Blocks until the thread answers. If it ends without answering, the destroyed promise
        // breaks and get throws the future_error caught below.
        result = answer.get();
    } catch (const std::future_error&) {
        return std::unexpected(error::MacError::invalid_argument(
            kStart, std::string(kalvera_i18n::pick("Benachrichtigungs-Thread endete vor der Anmeldung",
                                                   "Notification thread ended before registering"))));
    }
    if (!result) return std::unexpected(result.error());  // the thread has ended its work; joined here
    std::unique_ptr<MacNotificationSource> source(new MacNotificationSource());
    source->run_loop_ = std::move(*result);
    source->thread_.emplace(std::move(thread));
    source->receiver_ = std::move(queue);
    return source;
}

MacNotificationSource::~MacNotificationSource() {
    // The stop request has to come first: stopping the loop only ends the current slice, and
    // without the request already set the thread could begin another one and delay the join.
    if (thread_) thread_->request_stop();
    if (run_loop_) run_loop_->stop();
    thread_.reset();  // joins
}

std::shared_ptr<NoticeQueue> MacNotificationSource::take_receiver() {
    // Hands the queue out once; later callers get null. The lock keeps two simultaneous callers
    // from both receiving it.
    std::lock_guard lock(receiver_mutex_);
    return std::exchange(receiver_, nullptr);
}

}  // namespace kalvera_macos::events

// The disk arbitration on Linux: udisks2 over D-Bus (GDBus). Each session has
// its own connection and its own main context, pushed as the calling thread's
// default, so the replies are dispatched only while that thread runs
// run_slice, as the eject's waiting loop expects. Every call of a session
// carries the session's cancellable: withdrawing cancels it, and the calls
// still waiting end at once with G_IO_ERROR_CANCELLED. D-Bus has no message
// that takes a call back, so udisks2 carries on with what it was asked.

#include <gio/gio.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kalvera_macos/disk_eject.hpp"

namespace kalvera_macos::disk_eject {

namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kRoot = "/org/freedesktop/UDisks2";
// Applies to each D-Bus call by itself, not to a whole request. An eject makes two calls, the
// object list and then PowerOff or Eject, so it can wait up to 120 seconds; an unmount waits up to
// 60 for the list and 60 more per mounted filesystem.
constexpr int kCallTimeoutMs = 60'000;

// The cause goes in brackets after the translated sentence and stays in whatever language D-Bus
// delivered it. An empty cause leaves the brackets out.
std::string missing_service_text(std::string_view cause) {
    std::string text(kalvera_i18n::pick(
        "Der Datenträgerdienst udisks2 ist auf diesem Rechner nicht erreichbar, deshalb kann Kalvera den "
        "Datenträger nicht auswerfen. Werfen Sie ihn in der Dateiverwaltung aus oder hängen Sie ihn mit umount aus.",
        "The disk service udisks2 cannot be reached on this computer, so Kalvera cannot eject the disk. Eject it "
        "in the file manager or unmount it with umount."));
    if (!cause.empty()) {
        text += " (";
        text += cause;
        text += ")";
    }
    return text;
}

// Owns one GVariant reference and drops it on destruction. The constructor takes over the
// reference it is given without adding one, so it must be handed values the caller owns, such as
// the results of g_variant_lookup_value or g_variant_get_child_value, never borrowed ones.
struct VariantRef {
    GVariant* v = nullptr;
    VariantRef() = default;
    explicit VariantRef(GVariant* value) : v(value) {}
    VariantRef(VariantRef&& o) noexcept : v(std::exchange(o.v, nullptr)) {}
    // Swapping leaves this object's old value in the source, whose destructor then releases it.
    // Nothing leaks, and assigning an object to itself is harmless.
    VariantRef& operator=(VariantRef&& o) noexcept {
        std::swap(v, o.v);
        return *this;
    }
    ~VariantRef() {
        if (v != nullptr) g_variant_unref(v);
    }
    explicit operator bool() const { return v != nullptr; }
};

// A GError as the objection it stands for; none for "not mounted".
Verdict objection_of(GError* error) {
    // The remote name has to be read before the prefix is stripped, because for errors GLib has no
    // mapping for, the name exists only inside the message text. Local errors such as a timeout or
    // a cancellation have no remote name and leave it empty.
    gchar* remote = g_dbus_error_get_remote_error(error);
    const std::string name = remote != nullptr ? remote : "";
    g_free(remote);
    g_dbus_error_strip_remote_error(error);
    const std::string message = error->message != nullptr ? error->message : "";
    // An unmount that finds nothing mounted has already reached its goal, so there is no objection
    // and on_call moves on to the next call.
    if (name == "org.freedesktop.UDisks2.Error.NotMounted") return std::nullopt;
    if (name == "org.freedesktop.UDisks2.Error.DeviceBusy") return Objection{kReturnBusy, message};
    if (name == "org.freedesktop.UDisks2.Error.NotAuthorized" ||
        name == "org.freedesktop.UDisks2.Error.NotAuthorizedDismissed") {
        return Objection{kReturnNotPermitted, message};
    }
    if (name == "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain") return Objection{kReturnNotPrivileged, message};
    // These names mean that nobody answers for udisks2 on the bus, or that the object or method is
    // unknown there. The user gets the hint to eject by other means, with the D-Bus message in
    // brackets.
    if (name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
        name == "org.freedesktop.DBus.Error.UnknownObject" || name == "org.freedesktop.DBus.Error.UnknownMethod" ||
        name == "org.freedesktop.DBus.Error.Spawn.ServiceNotFound") {
        return Objection{kReturnUnsupported, missing_service_text(message)};
    }
    // The first test catches the local timeout after kCallTimeoutMs, the second a NoReply error
    // sent over the bus. Both are reported as not ready rather than as a refusal.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) || name == "org.freedesktop.DBus.Error.NoReply") {
        return Objection{kReturnNotReady, message};
    }
    // Anything else ends here, including the G_IO_ERROR_CANCELLED that withdraw causes, so a
    // withdrawn request still reports an objection.
    return Objection{kReturnError, message};
}

// One unmount or eject: the object list first, then one call after the other.
struct Request : std::enable_shared_from_this<Request> {
    GDBusConnection* connection = nullptr;  // the session's reference
    GCancellable* cancellable = nullptr;    // the session's reference
    std::string device;                     // "/dev/sdb"
    EjectStep step = EjectStep::Unmount;
    VerdictCallback done;
    // Filled once by plan and consumed from the front by next, so the calls run strictly in the
    // order they were added.
    std::vector<std::pair<std::string, std::string>> calls;  // (object path, interface.method)

    // Delivers the verdict at most once. The callback is moved out and the member cleared before
    // it runs, so a second finish, even one from inside the callback, does nothing.
    void finish(Verdict verdict) {
        if (!done) return;
        auto callback = std::move(done);
        done = nullptr;
        callback(std::move(verdict));
    }

    // The asynchronous call gets a heap-allocated shared_ptr as its user data, which keeps the
    // request alive until the reply. This needs the request to be owned by a shared_ptr already,
    // as UdisksDisk::start arranges, because shared_from_this throws otherwise.
    void start() {
        g_dbus_connection_call(connection, kService, kRoot, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects",
                               nullptr, G_VARIANT_TYPE("(a{oa{sa{sv}}})"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                               cancellable, &Request::on_objects, new std::shared_ptr<Request>(shared_from_this()));
    }

    static void on_objects(GObject* source, GAsyncResult* result, gpointer data) {
        // Takes the heap-allocated reference back, so it is freed on every way out. If next starts
        // another call, that call holds a reference of its own.
        std::unique_ptr<std::shared_ptr<Request>> self(static_cast<std::shared_ptr<Request>*>(data));
        GError* error = nullptr;
        VariantRef reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
        if (!reply) {
            // A failed object list must not pass as success. Should objection_of return no
            // objection here, the verdict is replaced by a plain kReturnError, whereas on_call
            // treats the same result as done.
            auto verdict = objection_of(error);
            g_error_free(error);
            (*self)->finish(verdict ? verdict : Verdict(Objection{kReturnError, std::string()}));
            return;
        }
        (*self)->plan(reply.v);
    }

    // Returns an empty reference when the object lacks the interface or the value has another
    // type. Callers use that as the test for whether an object is a block device, drive,
    // filesystem or partition.
    static VariantRef props_of(GVariant* interfaces, const char* name) {
        return VariantRef(g_variant_lookup_value(interfaces, name, G_VARIANT_TYPE("a{sv}")));
    }

    // Decides the calls from the object list.
    void plan(GVariant* reply) {
        // The reply is a tuple with one member, the dictionary from object path to interfaces. The
        // paths read below point into this value, so it has to outlive both loops.
        VariantRef objects(g_variant_get_child_value(reply, 0));
        std::string block_path;
        std::string drive_path;
        // First the disk's own block object.
        {
            GVariantIter it;
            g_variant_iter_init(&it, objects.v);
            const gchar* path = nullptr;
            GVariant* interfaces = nullptr;
            // In this format "&o" lends the path, while "@a{sa{sv}}" hands over a new reference on
            // each round. That is why held takes the interfaces at once: the continue statements
            // would leak them otherwise.
            while (g_variant_iter_next(&it, "{&o@a{sa{sv}}}", &path, &interfaces)) {
                VariantRef held(interfaces);
                VariantRef block = props_of(interfaces, "org.freedesktop.UDisks2.Block");
                if (!block) continue;
                VariantRef dev(g_variant_lookup_value(block.v, "Device", G_VARIANT_TYPE_BYTESTRING));
                // Device is a byte string holding the device file's path, compared whole:
                // "/dev/sdb" does not match the entry of its partition "/dev/sdb1".
                if (!dev || device != g_variant_get_bytestring(dev.v)) continue;
                block_path = path;
                VariantRef drive(g_variant_lookup_value(block.v, "Drive", G_VARIANT_TYPE_OBJECT_PATH));
                if (drive) drive_path = g_variant_get_string(drive.v, nullptr);
                break;
            }
        }
        // No block object carries this device file, for instance because the disk has been pulled
        // out. The objection has no text of its own.
        if (block_path.empty()) {
            finish(Objection{kReturnNotFound, std::nullopt});
            return;
        }
        GVariantIter it;
        g_variant_iter_init(&it, objects.v);
        const gchar* path = nullptr;
        GVariant* interfaces = nullptr;
        bool can_power_off = false;
        bool ejectable = false;
        while (g_variant_iter_next(&it, "{&o@a{sa{sv}}}", &path, &interfaces)) {
            VariantRef held(interfaces);
            if (step == EjectStep::Eject) {
                // An eject needs only the drive object found above. Its two flags stay false if
                // udisks2 does not report them, which ends in kReturnUnsupported below.
                if (drive_path != path) continue;
                VariantRef drive = props_of(interfaces, "org.freedesktop.UDisks2.Drive");
                if (!drive) continue;
                gboolean flag = FALSE;
                if (g_variant_lookup(drive.v, "CanPowerOff", "b", &flag)) can_power_off = flag != FALSE;
                if (g_variant_lookup(drive.v, "Ejectable", "b", &flag)) ejectable = flag != FALSE;
                continue;
            }
            VariantRef fs = props_of(interfaces, "org.freedesktop.UDisks2.Filesystem");
            if (!fs) continue;
            // A filesystem belongs to the disk if it lies directly on it, or if its partition's
            // Table points to the disk's block object. For /dev/sdb, the object of sdb1 names the
            // object of sdb as its Table and is taken; a partition of sdc names another table and
            // is skipped.
            bool ours = block_path == path;
            if (!ours) {
                VariantRef part = props_of(interfaces, "org.freedesktop.UDisks2.Partition");
                VariantRef table;
                if (part) table = VariantRef(g_variant_lookup_value(part.v, "Table", G_VARIANT_TYPE_OBJECT_PATH));
                ours = table && block_path == g_variant_get_string(table.v, nullptr);
            }
            if (!ours) continue;
            // Filesystems without a mount point get no call. If none is mounted, calls stays empty
            // and next reports success straight away.
            VariantRef mounts(g_variant_lookup_value(fs.v, "MountPoints", G_VARIANT_TYPE("aay")));
            if (mounts && g_variant_n_children(mounts.v) > 0) {
                calls.emplace_back(path, "org.freedesktop.UDisks2.Filesystem.Unmount");
            }
        }
        if (step == EjectStep::Eject) {
            // udisks2 gives "/" as the Drive of a block device that has no drive, for example a
            // loop device, so that counts as missing too.
            if (drive_path.empty() || drive_path == "/") {
                finish(Objection{kReturnUnsupported, std::nullopt});
                return;
            }
            // PowerOff wins when the drive offers both, and Eject is only the fallback. Exactly
            // one of them is queued, and a drive with neither flag is refused.
            if (can_power_off) {
                calls.emplace_back(drive_path, "org.freedesktop.UDisks2.Drive.PowerOff");
            } else if (ejectable) {
                calls.emplace_back(drive_path, "org.freedesktop.UDisks2.Drive.Eject");
            } else {
                finish(Objection{kReturnUnsupported, std::nullopt});
                return;
            }
        }
        next();
    }

    // Runs the queue one call at a time: on_call comes back here after a success, and the empty
    // queue is the success verdict. The first objection ends the request, so filesystems unmounted
    // before it stay unmounted.
    void next() {
        if (calls.empty()) {
            finish(std::nullopt);
            return;
        }
        auto [path, method] = std::move(calls.front());
        calls.erase(calls.begin());
        // Splits at the last dot: "org.freedesktop.UDisks2.Drive.PowerOff" becomes interface
        // "org.freedesktop.UDisks2.Drive" and method "PowerOff". Entries in calls must therefore
        // contain a dot.
        const auto dot = method.rfind('.');
        const std::string interface = method.substr(0, dot);
        const std::string name = method.substr(dot + 1);
        // The argument is an empty options dictionary. g_variant_new returns a floating reference
        // that the call takes over, so it must not be released here.
        g_dbus_connection_call(connection, kService, path.c_str(), interface.c_str(), name.c_str(),
                               g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                               nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable, &Request::on_call,
                               new std::shared_ptr<Request>(shared_from_this()));
    }

    static void on_call(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Request>> self(static_cast<std::shared_ptr<Request>*>(data));
        GError* error = nullptr;
        VariantRef reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
        if (!reply) {
            auto verdict = objection_of(error);
            g_error_free(error);
            if (verdict) {
                (*self)->finish(std::move(verdict));
                return;
            }
        }
        (*self)->next();
    }
};

// Borrows the session's connection and cancellable without taking references, so a disk must not
// be used after its session is gone.
class UdisksDisk final : public DaDisk {
public:
    UdisksDisk(GDBusConnection* connection, GCancellable* cancellable, std::string unavailable, std::string bsd_name)
        : connection_(connection),
          cancellable_(cancellable),
          unavailable_(std::move(unavailable)),
          device_("/dev/" + std::move(bsd_name)) {}

    void unmount_whole(VerdictCallback done) override { start(EjectStep::Unmount, std::move(done)); }
    void eject(VerdictCallback done) override { start(EjectStep::Eject, std::move(done)); }

private:
    void start(EjectStep step, VerdictCallback done) {
        // Without a connection the callback runs before this function returns. With one, it runs
        // later, while the session's context is being dispatched. Callers have to cope with both
        // orders.
        if (connection_ == nullptr) {
            done(Objection{kReturnUnsupported, missing_service_text(unavailable_)});
            return;
        }
        auto request = std::make_shared<Request>();
        request->connection = connection_;
        request->cancellable = cancellable_;
        request->device = device_;
        request->step = step;
        request->done = std::move(done);
        request->start();
    }

    GDBusConnection* connection_;
    GCancellable* cancellable_;
    std::string unavailable_;
    std::string device_;
};

// Must be created, run and destroyed on the same thread, because the constructor pushes a
// thread-default context that the destructor pops. Sessions nested on one thread have to end in
// reverse order.
class UdisksSession final : public DaSession {
public:
    explicit UdisksSession(const std::string& address)
        : context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
        // Comes before the connection is opened and before any call, since GDBus delivers replies
        // to the context that is the thread's default when the call is made.
        g_main_context_push_thread_default(context_);
        GError* error = nullptr;
        std::string bus = address;
        if (bus.empty()) {
            gchar* system = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
            if (system != nullptr) {
                bus = system;
                g_free(system);
            }
        }
        // If the address lookup failed, bus is still empty and this step is skipped, so error
        // keeps the lookup's cause and is never passed on while already set.
        if (!bus.empty()) {
            // Opens a private connection instead of the process-wide one from g_bus_get, so the
            // destructor may close it without cutting off other users.
            connection_ = g_dbus_connection_new_for_address_sync(
                bus.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
        }
        // A failed connection does not fail the constructor. The cause is kept and shows up in the
        // objection to each later unmount or eject.
        if (connection_ == nullptr) {
            unavailable_ = error != nullptr && error->message != nullptr ? error->message : "no D-Bus system bus";
        }
        if (error != nullptr) g_error_free(error);
    }

    ~UdisksSession() override {
        if (connection_ != nullptr) g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        // Dispatch what is left (calls ended by the close) so that their data is freed.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        // Released only after the dispatch loop, because callbacks running there may call
        // Request::next, which still uses the raw connection and cancellable pointers.
        if (connection_ != nullptr) g_object_unref(connection_);
        g_object_unref(cancellable_);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    UdisksSession(const UdisksSession&) = delete;
    UdisksSession& operator=(const UdisksSession&) = delete;

    std::unique_ptr<DaDisk> disk_from_bsd_name(const std::string& bsd_name) override {
        // The name is appended to "/dev/", so it has to be a single path component: "sdb" is
        // accepted, "../sdb" and "mapper/x" are not.
        if (bsd_name.empty() || bsd_name.find('/') != std::string::npos || bsd_name == "." || bsd_name == "..") {
            return nullptr;
        }
        return std::make_unique<UdisksDisk>(connection_, cancellable_, unavailable_, bsd_name);
    }

    // Blocks for one iteration of the context and no longer than about the slice. It returns
    // earlier if a reply arrives first, so callers have to loop.
    void run_slice(std::chrono::milliseconds slice) override {
        GSource* timer = g_timeout_source_new(static_cast<guint>(slice.count()));
        g_source_set_callback(
            timer, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(timer, context_);
        g_main_context_iteration(context_, TRUE);
        // Needed when something other than the timer ended the iteration; otherwise the timer
        // would stay attached and cut a later slice short. Destroying it after it has fired is
        // harmless.
        g_source_destroy(timer);
        g_source_unref(timer);
    }

    // The cancellable is never reset, so withdrawing is final: calls started later on this session
    // are cancelled as well.
    void withdraw() override { g_cancellable_cancel(cancellable_); }

private:
    GMainContext* context_;
    GCancellable* cancellable_;
    GDBusConnection* connection_ = nullptr;
    std::string unavailable_;
};

class UdisksArbitration final : public DiskArbitration {
public:
    explicit UdisksArbitration(std::string address) : address_(std::move(address)) {}
    std::unique_ptr<DaSession> create_session(std::string_view) override {
        return std::make_unique<UdisksSession>(address_);
    }

private:
    std::string address_;
};

}  // namespace

// Only stores the address. Connecting happens in each create_session, so an unreachable bus does
// not show here. An empty address selects the system bus.
std::shared_ptr<DiskArbitration> make_udisks_arbitration(std::string bus_address) {
    return std::make_shared<UdisksArbitration>(std::move(bus_address));
}

}  // namespace kalvera_macos::disk_eject

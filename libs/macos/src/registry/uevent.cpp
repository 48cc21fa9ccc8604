/*
 * Turns kernel device notices into checked Uevent values and supplies two sources of raw messages.
 * One source is an in-memory queue filled by push; the other reads a netlink socket obtained from
 * open_kernel_uevents. Both hand out batches of NUL-separated text from receive, and parse_uevent
 * takes one such message at a time. In both, wake ends a waiting receive early, so an empty batch
 * can mean a timeout or a wake-up.
 */
#include "kalvera_macos/registry/uevent.hpp"

#include <linux/netlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kalvera_macos::registry {

std::optional<Uevent> parse_uevent(std::span<const char> message) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Running i up to size() itself closes a last part that has no trailing NUL; empty parts are
    // dropped. The views point into message, so everything kept in the event is copied into
    // strings.
    for (std::size_t i = 0; i <= message.size(); ++i) {
        if (i == message.size() || message[i] == '\0') {
            if (i > start) parts.emplace_back(message.data() + start, i - start);
            start = i + 1;
        }
    }
    if (parts.empty()) return std::nullopt;
    const std::string_view header = parts.front();
    if (header.starts_with("libudev")) return std::nullopt;
    const auto at = header.find('@');
    // Both sides of '@' must be non-empty: "add@/devices" gives action "add" and devpath
    // "/devices", while "@/devices" and "add@" are rejected.
    if (at == std::string_view::npos || at == 0 || at + 1 >= header.size()) return std::nullopt;
    Uevent event;
    event.action = std::string(header.substr(0, at));
    event.devpath = std::string(header.substr(at + 1));
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const auto eq = parts[i].find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        event.fields.insert_or_assign(std::string(parts[i].substr(0, eq)), std::string(parts[i].substr(eq + 1)));
    }
    const auto action = event.field("ACTION");
    const auto devpath = event.field("DEVPATH");
    // The header is cross-checked against the fields: "add@/a" with ACTION=remove is rejected. An
    // empty ACTION or DEVPATH is tolerated.
    if ((!action.empty() && action != event.action) || (!devpath.empty() && devpath != event.devpath))
        return std::nullopt;
    return event;
}

void QueuedUevents::push(std::string message) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(message));
    }
    cv_.notify_all();
}

std::vector<std::string> QueuedUevents::receive(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The flag is tested before sleeping, so a wake that came before this call still ends it at
    // once. Several wakes collapse into one.
    cv_.wait_for(lock, timeout, [&] { return !queue_.empty() || woken_; });
    woken_ = false;
    std::vector<std::string> out(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.clear();
    return out;
}

void QueuedUevents::wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    cv_.notify_all();
}

namespace {

using namespace std::string_literals;
// The s suffix keeps the embedded NULs; built from a plain literal, the string would end after
// "add@/devices".
const std::string kLostEvents = "add@/devices\0ACTION=add\0DEVPATH=/devices\0SUBSYSTEM=usb\0DEVTYPE=usb_device\0"s;

// Owns both descriptors and closes them on destruction, hence no copying.
class KernelUevents final : public UeventSource {
public:
    KernelUevents(int socket, int wake) : socket_(socket), wake_(wake) {}
    ~KernelUevents() override {
        ::close(socket_);
        ::close(wake_);
    }
    KernelUevents(const KernelUevents&) = delete;
    KernelUevents& operator=(const KernelUevents&) = delete;

    std::vector<std::string> receive(std::chrono::milliseconds timeout) override {
        std::vector<std::string> out;
        pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_, POLLIN, 0}};
        // A negative timeout would make poll wait forever, so it becomes 0; 90,000 ms becomes
        // 60,000, so receive can return empty before a longer timeout has passed.
        const int ms = static_cast<int>(std::clamp<std::int64_t>(timeout.count(), 0, 60'000));
        if (::poll(fds, 2, ms) <= 0) return out;
        // Reading resets the eventfd counter to zero; otherwise the next poll would return
        // immediately.
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            (void)!::read(wake_, &count, sizeof(count));
        }
        if (fds[0].revents == 0) return out;
        // Reading also clears an error the socket reports (POLLERR).
        for (int i = 0; i < 64; ++i) {
            // At most 64 reads happen per call, counting interrupted and discarded ones. Datagrams
            // left over make the next poll return at once.
            char buffer[8192];
            sockaddr_nl sender{};
            iovec iov{buffer, sizeof(buffer)};
            msghdr msg{};
            msg.msg_name = &sender;
            msg.msg_namelen = sizeof(sender);
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            const ssize_t n = ::recvmsg(socket_, &msg, MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR) continue;
                // Events were lost while the buffer was full: one arrival notice
                // for the whole device tree makes the monitor scan again.
                if (errno == ENOBUFS) out.push_back(kLostEvents);
                break;
            }
            // Only the kernel (port 0) speaks on this group; anything else is not believed.
            if (sender.nl_pid != 0 || (msg.msg_flags & MSG_TRUNC)) continue;
            out.emplace_back(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }

    void wake() override {
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof(one));
    }

private:
    int socket_;
    int wake_;
};

}  // namespace

std::unique_ptr<UeventSource> open_kernel_uevents() {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (fd < 0) return nullptr;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = 1;  // the kernel's own messages
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return nullptr;
    }
    // Asks for 1 MiB so that bursts are less likely to overflow. The result is ignored because a
    // smaller buffer still works, with losses reported through ENOBUFS.
    const int buffer = 1 << 20;
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        ::close(fd);
        return nullptr;
    }
    // From here the object owns both descriptors; each earlier failure path closes what was
    // already open.
    return std::make_unique<KernelUevents>(fd, wake);
}

}  // namespace kalvera_macos::registry

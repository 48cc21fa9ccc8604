#pragma once

// The seam between a transport (the loopback bridge, the desktop shell) and the
// command layer: a command is invoked by name with the JSON text of its
// argument object and is answered exactly once, now or later, from any thread.

#include <memory>
#include <string>
#include <string_view>

namespace kalvera::bridge {

// One answer to one invocation: the JSON text of the command's result, or the
// JSON text of its rejection value (almost always a string holding one
// sentence in the UI language; a command may reject with an object instead).
struct CommandReply {
    bool ok = true;
    std::string json;

    // The result, already serialised as JSON ("null" for a command that answers nothing).
    [[nodiscard]] static CommandReply answer(std::string json_text);
    // A rejection with one user sentence; it is written as a JSON string.
    [[nodiscard]] static CommandReply rejection(std::string_view sentence);
    // A rejection whose value is already serialised JSON (an object, for instance).
    [[nodiscard]] static CommandReply rejection_value(std::string json_text);
};

// What waits for the answer of one invocation. Implemented by the transport.
class ReplyTarget {
public:
    virtual ~ReplyTarget() = default;
    // Called at most once, on any thread.
    virtual void deliver(CommandReply reply) = 0;
    // Called instead of deliver() when the invocation was dropped without an answer.
    virtual void abandon() = 0;
    // Who is waiting, as far as the command layer tells callers apart: empty
    // for the page in the program's own window; a transport serving other
    // callers names itself, so that their calls queue apart from the page's.
    [[nodiscard]] virtual std::string_view client() const noexcept { return {}; }
};

// Accepts exactly one answer. Move-only: hand it on to whatever finishes the
// command (a task, a pool job). When the last holder drops it without having
// answered, the transport is told the invocation was abandoned, so no caller
// waits forever.
class Responder {
public:
    explicit Responder(std::shared_ptr<ReplyTarget> target) noexcept : target_(std::move(target)) {}
    Responder(Responder&& other) noexcept = default;
    Responder& operator=(Responder&& other) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    // The first answer counts; later calls do nothing.
    void reply(CommandReply reply);
    void answer(std::string json_text) { reply(CommandReply::answer(std::move(json_text))); }
    void reject(std::string_view sentence) { reply(CommandReply::rejection(sentence)); }

    // True until an answer was given (or the responder was moved from).
    [[nodiscard]] bool pending() const noexcept { return target_ != nullptr; }
    // The waiting side's client() (empty once answered).
    [[nodiscard]] std::string client() const { return target_ ? std::string(target_->client()) : std::string(); }

private:
    std::shared_ptr<ReplyTarget> target_;
};

// The command layer as a transport sees it.
class Dispatcher {
public:
    virtual ~Dispatcher() = default;

    // Runs the command `name` with `arguments`, the JSON text of one object
    // ("{}" when the page passed none; a channel argument is the text
    // "__CHANNEL__:<n>"). Unknown names and unusable arguments are answered
    // through the responder with a rejection sentence like any other outcome.
    // Called on a transport worker thread; a synchronous command may answer
    // before this returns, any other keeps the responder and answers later.
    virtual void invoke(std::string_view name, std::string arguments, Responder responder) = 0;
};

}  // namespace kalvera::bridge

/*
 * Wraps a callable in a heap copy that GLib owns until its destroy callback frees it, whether the
 * job ran or its source was removed before that.
 */
#include "shell/main_loop.hpp"

#include <glib.h>

namespace kalvera::shell {

namespace {

gboolean run_main_loop_job(gpointer p) {
    (*static_cast<std::function<void()>*>(p))();
    // Ends the source after one run; otherwise the timeout would fire again and again.
    return G_SOURCE_REMOVE;
}

void free_main_loop_job(gpointer p) { delete static_cast<std::function<void()>*>(p); }

}  // namespace

void run_on_main(std::function<void()> fn) {
    auto* data = new std::function<void()>(std::move(fn));
    // On a thread that already owns the default context this runs the job before returning, so a
    // caller there must not hold a lock that the job takes.
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &run_main_loop_job, data, &free_main_loop_job);
}

void run_on_main_after(unsigned delay_ms, std::function<void()> fn) {
    auto* data = new std::function<void()>(std::move(fn));
    g_timeout_add_full(G_PRIORITY_DEFAULT, delay_ms, &run_main_loop_job, data, &free_main_loop_job);
}

}  // namespace kalvera::shell

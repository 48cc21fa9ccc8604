#pragma once

#include <pthread.h>

#include <string>
#include <string_view>

namespace kalvera_macos::detail {

// Names the calling thread; the kernel keeps the first 15 bytes.
inline void name_current_thread(std::string_view name) {
    const std::string cut(name.substr(0, 15));
    pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace kalvera_macos::detail

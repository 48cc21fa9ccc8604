#pragma once

// A visitor made of several lambdas, one per alternative of a std::variant:
// std::visit(Overloaded{[](const A&) {…}, [](const B&) {…}}, value).

namespace kalvera_platform {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace kalvera_platform

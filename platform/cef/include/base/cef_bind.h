#pragma once

#include <functional>
#include <type_traits>
#include <utility>

#include "include/cef_base.h"

namespace base {

typedef std::function<void()> Closure;

namespace bind_detail {
// A reference-counted receiver is held by a counted reference for the life of the closure.
template <typename T>
auto hold(T&& value)
{
    using V = std::decay_t<T>;
    if constexpr (std::is_pointer_v<V> && std::is_base_of_v<CefBaseRefCounted, std::remove_cv_t<std::remove_pointer_t<V>>>) {
        return scoped_refptr<std::remove_cv_t<std::remove_pointer_t<V>>>(
            const_cast<std::remove_cv_t<std::remove_pointer_t<V>>*>(value));
    } else {
        return V(std::forward<T>(value));
    }
}
} // namespace bind_detail

// Binds a callable and all of its arguments; bound values are copied.
template <typename F, typename... Args>
Closure Bind(F&& f, Args&&... args)
{
    return [f = std::forward<F>(f), bound = std::make_tuple(bind_detail::hold(std::forward<Args>(args))...)]() mutable {
        std::apply([&](auto&... a) { std::invoke(f, a...); }, bound);
    };
}

} // namespace base
